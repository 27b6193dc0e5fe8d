// Fault injection by callback name, and the balance checks at release.
#include <cmath>
#include <cstring>

#include "host/drawing.h"
#include "scripted_host.h"

using namespace hostsim;

namespace {

// The code the armed faults answer with. power returns a double and has no result code, so its
// probe turns a NaN answer into this value and an ordinary answer such as 4^0.5 = 2 into 0.
constexpr int32_t INJECTED = 55;

// One call of a callback: its result code, or for pointer answers 1 (non-null) / 0 (null).
struct Probe {
    // Must be spelled as the host logs the callback: the same string arms the fault and is
    // compared with the log entry.
    const char* name;
    // Calls the named callback exactly once per invocation, whatever helper callbacks it needs
    // around it. The test counts on this, since it arms the fault by call number.
    std::function<int32_t(CallContext&)> call;
    // Selects the expected values: 1 for success and 0 for failure when set, otherwise 0 for
    // success and INJECTED for failure.
    bool pointer = false;
};

// Builds one probe per callback. Several probes keep a reference to texts, so it must outlive the
// returned vector.
std::vector<Probe> probes(fixtures::DefaultTexts& texts) {
    // Loads the table for probes whose own callback is a different one. The pointer goes in as the
    // descriptor and is updated in place, so the returned value is what get_string and
    // dispose_string_table take.
    auto table = [&texts](CallContext& c) {
        void* t = &texts.descriptor;
        c.input->load_string_table(&t, STRING_TABLE_ID);
        return t;
    };
    // Gives the image probes a small image of their own, so that their single use of the callback
    // under test is not mixed with a second call of it.
    auto image = [](CallContext& c) {
        ImageWorld w{};
        c.u()->create_image(c.ref(), 2, 2, 1, &w);
        return w;
    };
    return {
        {"add_parameter",
         [](CallContext& c) {
             ParamRecord def{};
             def.kind = PARAM_KIND_CONTROL;
             return c.input->add_parameter(c.ref(), -1, &def);
         }},
        {"report_progress", [](CallContext& c) { return c.input->report_progress(c.ref(), 0, 2); }},
        {"register_custom_ui",
         [](CallContext& c) {
             CustomUiRecord ui{};
             return c.input->register_custom_ui(c.ref(), &ui);
         }},
        {"load_string_table",
         [&texts](CallContext& c) {
             void* t = &texts.descriptor;
             int32_t r = c.input->load_string_table(&t, STRING_TABLE_ID);
             // A faulted load leaves nothing to dispose of; a successful one is given back so the
             // three calls do not pile up tables.
             if (r == 0) c.input->dispose_string_table(&t);
             return r;
         }},
        {"get_string",
         [table](CallContext& c) {
             void* t = table(c);
             // The answer is reduced to a yes or no before the table is disposed of, so the text
             // pointer is not used afterwards.
             bool got = c.input->get_string(t, 0, 0, 0) != nullptr;
             c.input->dispose_string_table(&t);
             return got ? 1 : 0;
         },
         true},
        {"dispose_string_table",
         [table](CallContext& c) {
             void* t = table(c);
             return c.input->dispose_string_table(&t);
         }},
        {"sample_image8",
         [](CallContext& c) {
             SampleParams sp{};
             // Reads the layer of parameter 0, so this probe needs an instance with a layer and a
             // command sent to that instance.
             sp.source = &c.params[0]->u.layer;
             uint8_t p[4];
             return c.u()->sample_image8(c.ref(), 0, 0, &sp, p);
         }},
        {"sample_image16",
         [](CallContext& c) {
             SampleParams sp{};
             sp.source = &c.params[0]->u.layer;
             Pixel16 p;
             return c.u()->sample_image16(c.ref(), 0, 0, &sp, &p);
         }},
        {"scale_image",
         [image](CallContext& c) {
             ImageWorld w = image(c);
             int32_t r = c.u()->scale_image(c.ref(), &c.params[0]->u.layer, &w, nullptr, nullptr);
             c.u()->destroy_image(c.ref(), &w);
             return r;
         }},
        {"create_image",
         [](CallContext& c) {
             ImageWorld w{};
             int32_t r = c.u()->create_image(c.ref(), 2, 2, 1, &w);
             if (r == 0) c.u()->destroy_image(c.ref(), &w);
             return r;
         }},
        {"query_image",
         [image](CallContext& c) {
             ImageWorld w = image(c);
             int32_t r = c.u()->query_image(c.ref(), &w, nullptr, nullptr);
             c.u()->destroy_image(c.ref(), &w);
             return r;
         }},
        {"destroy_image",
         [image](CallContext& c) {
             ImageWorld w = image(c);
             return c.u()->destroy_image(c.ref(), &w);
         }},
        {"alloc_handle",
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             // The faulted call answers null, and there is then no handle to free.
             if (h != nullptr) c.u()->free_handle(h);
             return h != nullptr ? 1 : 0;
         },
         true},
        {"lock_handle",
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             int32_t r = c.u()->lock_handle(h);
             return r;
         }},
        {"unlock_handle",
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             c.u()->lock_handle(h);
             return c.u()->unlock_handle(h);
         }},
        {"free_handle", [](CallContext& c) { return c.u()->free_handle(c.u()->alloc_handle(4)); }},
        {"power", [](CallContext& c) { return std::isnan(c.u()->power(4.0, 0.5)) ? INJECTED : 0; }},
        {"format_text",
         [](CallContext& c) { return c.u()->format_text(c.output->message, "%d", 1); }},
        {"copy_text", [](CallContext& c) { return c.u()->copy_text(c.output->message, "a"); }},
        {"acquire_suite",
         [](CallContext& c) {
             const void* suite = nullptr;
             // No suite provider is attached, so the unfaulted answer is a refusal.
             int32_t r = c.input->suites->acquire_suite(SUITE_EFFECT, 1, &suite);
             // Turning the refusal into 0 lets this probe share the expected list of the others,
             // while an injected code passes through unchanged.
             return r == RESULT_HOST_ERROR ? 0 : r;
         }},
        {"release_suite",
         [](CallContext& c) {
             int32_t r = c.input->suites->release_suite(SUITE_EFFECT, 1);
             return r == RESULT_HOST_ERROR ? 0 : r;
         }},
        {"port_query",
         [](CallContext& c) {
             int32_t out = 0;
             int32_t r = c.u()->port_query(c.ref(), nullptr, PORT_QUERY_DEVICE_CONTEXT, &out);
             // A null port is refused when no fault is armed, so the refusal counts as success
             // here too.
             return r == RESULT_HOST_ERROR ? 0 : r;
         }},
        {"NewPtrClear",
         [](CallContext&) {
             // This is a free function rather than a member of the callback tables, yet it is
             // armed and logged by name in the same way.
             Ptr p = NewPtrClear(16);
             if (p != nullptr) DisposePtr(p);
             return p != nullptr ? 1 : 0;
         },
         true},
    };
}

}  // namespace

using Faults = ScriptedHost;

// Every callback, by name, fails at exactly the armed call and at no other.
TEST_F(Faults, TheNthCallOfANamedCallbackFailsWithTheChosenResult) {
    fixtures::DefaultTexts texts({"k=v"});
    for (const Probe& probe : probes(texts)) {
        SCOPED_TRACE(probe.name);
        // A new host for each probe keeps the call numbers, armed faults and log of one callback
        // out of the next one's results.
        make_host();
        InstanceId id = add_instance(*host, {numbered_layer(2, 2)});
        // The fields are the callback's name, the first call to fail, the answer to give and how
        // many calls in a row fail: here only call 2.
        EXPECT_TRUE(add_fault(*host, Fault{probe.name, 2, INJECTED, 1}));
        std::vector<int32_t> results;
        during(
            CMD_RENDER,
            [&](CallContext& c) {
                // Three calls show the one before the fault, the faulted one and the one after it.
                for (int i = 0; i < 3; ++i) results.push_back(probe.call(c));
                return 0;
            },
            id);
        int32_t ok = probe.pointer ? 1 : 0;
        int32_t failed = probe.pointer ? 0 : INJECTED;
        EXPECT_EQ(results, (std::vector<int32_t>{ok, failed, ok}));
        int faulted = 0;
        // The helper callbacks a probe uses are in the log as well, so this also proves that the
        // fault did not spill over to them.
        for (const LoggedCall& call : call_log(*host)) {
            if (call.faulted) {
                EXPECT_EQ(call.name, probe.name);
                ++faulted;
            }
        }
        EXPECT_EQ(faulted, 1);
    }
}

// The largest count is a fault that never stops: it must not wrap round to none at all.
TEST_F(Faults, ACountFailsConsecutiveCallsAndClearingDisarms) {
    struct Case {
        int32_t count;
        std::vector<bool> succeeded;  // five calls of alloc_handle, the fault armed on the 2nd
    };
    // With a count of 2 armed at call 2, calls 2 and 3 fail and 4 works again. With INT32_MAX the
    // end of the range, 2 + 2147483647, does not fit in int32_t, so a host adding the two in that
    // type would get a negative end.
    const Case cases[] = {
        {2, {true, false, false, true, true}},
        {INT32_MAX, {true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        make_host();
        // The chosen result is 0, yet the call still has to fail: a callback that answers with a
        // pointer shows its fault as null.
        EXPECT_TRUE(add_fault(*host, Fault{"alloc_handle", 2, 0, c.count}));
        std::vector<bool> got;
        during(CMD_ABOUT, [&](CallContext& call) {
            for (int i = 0; i < 5; ++i) {
                Handle h = call.u()->alloc_handle(1);
                got.push_back(h != nullptr);
                if (h) call.u()->free_handle(h);
            }
            return 0;
        });
        EXPECT_EQ(got, c.succeeded);
    }
    // Armed for the very first call, so if clearing did nothing the next copy_text would answer 9
    // instead of 0.
    EXPECT_TRUE(add_fault(*host, Fault{"copy_text", 1, 9}));
    clear_faults(*host);
    during(CMD_ABOUT, [&](CallContext& c) {
        EXPECT_EQ(c.u()->copy_text(c.output->message, "x"), 0);
        return 0;
    });
}

TEST_F(Faults, ReleaseReportsWhateverTheModuleLeftAlive) {
    fixtures::DefaultTexts texts({"k=v"});
    start_effect(*host);
    InstanceId id = add_instance(*host, {numbered_layer(2, 2)});
    // Kept outside the callback because the test has to free the block itself once the host has
    // reported it.
    Ptr block = nullptr;
    during(
        CMD_INSTANCE_INIT,
        [&](CallContext& c) {
            void* t = &texts.descriptor;
            c.input->load_string_table(&t, STRING_TABLE_ID);
            c.u()->alloc_handle(10);
            ImageWorld w{};
            c.u()->create_image(c.ref(), 2, 2, 1, &w);
            block = NewPtrClear(8);
            return 0;
        },
        id);
    // Ends the effect with the table, handle, image and block from the init call still alive, so
    // each has to show up in the outcome of the last release.
    std::vector<CallOutcome> calls = finish_effect(*host);
    ASSERT_EQ(calls.size(), 2u);  // the instance's release, then the global release
    EXPECT_EQ(calls[0].command, CMD_INSTANCE_RELEASE);
    const std::vector<std::string>& f = calls[1].faults;
    // Looks for a fragment in any of the messages, so neither their order nor the words around the
    // fragment matter.
    auto reported = [&](const char* what) {
        for (const std::string& s : f) {
            if (s.find(what) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(reported("1 handle(s) still alive"));
    EXPECT_TRUE(reported("1 string table(s) still alive"));
    EXPECT_TRUE(reported("1 image(s) still alive"));
    EXPECT_TRUE(reported("1 drawing block(s) still alive"));
    // This fragment is not contained in "1 string table(s) still alive", so it takes a second,
    // separate message to satisfy it.
    EXPECT_TRUE(reported("string table(s) alive"));  // already at CMD_GLOBAL_RELEASE
    // Reporting the block does not free it: it is still counted after the global release.
    EXPECT_EQ(counts().draw_blocks, 1);
    DisposePtr(block);  // the module's leak, given back by the test
}
