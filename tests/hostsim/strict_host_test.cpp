// The strict host: every misbehaviour through one funnel with its kind, strict mode's abort,
// the rule for a failed release, faults armed under names no callback has, exceptions kept out
// of the module's frames, and the allocation limit.
#include <new>
#include <stdexcept>

#include "host/drawing.h"
#include "scripted_host.h"

using namespace hostsim;

namespace {

constexpr int32_t INJECTED = 55;

}  // namespace

using StrictHost = ScriptedHost;

// Every path the module can go wrong by reaches the same list, with its kind: the host's
// callbacks, the suites, the drawing library and the checks after a call.
TEST_F(StrictHost, EachMisbehaviourIsReportedWithItsKind) {
    struct Case {
        const char* what;
        int32_t command;
        std::function<void(CallContext&)> misbehave;
        Misbehaviour kind;
        const char* text;  // the start of the report
    };
    const Case cases[] = {
        {"progress outside a render", CMD_ABOUT,
         [](CallContext& c) { c.input->report_progress(c.ref(), 0, 1); }, Misbehaviour::wrong_time,
         "report_progress: called during command 0"},
        {"a handle freed twice", CMD_ABOUT,
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             c.u()->free_handle(h);
             c.u()->free_handle(h);
         },
         Misbehaviour::use_after_free, "free_handle: a freed handle"},
        {"a block of the drawing library disposed twice", CMD_ABOUT,
         [](CallContext&) {
             Ptr p = NewPtrClear(4);
             DisposePtr(p);
             DisposePtr(p);
         },
         Misbehaviour::use_after_free, "DisposePtr: unknown or already disposed block"},
        {"a block written past its end", CMD_ABOUT,
         [](CallContext&) {
             Ptr p = NewPtrClear(4);
             p[4] = 1;
             DisposePtr(p);
         },
         Misbehaviour::write_outside_image, "DisposePtr: written past the end"},
        {"an unlock without a lock", CMD_ABOUT,
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             c.u()->unlock_handle(h);
             c.u()->free_handle(h);
         },
         Misbehaviour::unbalanced_lock, "unlock_handle: a handle that is not locked"},
        {"a suite kept past the call", CMD_ABOUT,
         [](CallContext& c) {
             const void* suite = nullptr;
             c.input->suites->acquire_suite(SUITE_EFFECT, SUITE_EFFECT_VERSION, &suite);
         },
         Misbehaviour::not_released, "after CMD_ABOUT (0): suite \"KQGP Effect Suite\""},
        {"an image's guard band written", CMD_ABOUT,
         [](CallContext& c) {
             ImageWorld w{};
             c.u()->create_image(c.ref(), 2, 2, 1, &w);
             w.pixels[w.row_bytes * 2] = 0;  // the first byte after the last row
             c.u()->destroy_image(c.ref(), &w);
         },
         Misbehaviour::write_outside_image, "image 2x2: padding or guard band written"},
        {"an effect reference of no effect", CMD_ABOUT,
         [](CallContext& c) {
             int dummy = 0;
             c.input->report_progress(&dummy, 0, 1);
         },
         Misbehaviour::unknown_object, "report_progress: an effect reference"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        make_host();
        CallOutcome o = during(k.command, [&](CallContext& c) {
            k.misbehave(c);
            return 0;
        });
        ASSERT_EQ(misbehaviours(*host).size(), 1u) << testing::PrintToString(o.faults);
        EXPECT_EQ(misbehaviours(*host)[0].kind, k.kind) << misbehaviours(*host)[0].text;
        EXPECT_EQ(misbehaviours(*host)[0].text.rfind(k.text, 0), 0u)
            << misbehaviours(*host)[0].text;
        EXPECT_EQ(o.faults, contract_faults(*host));
    }
}

#if GTEST_HAS_DEATH_TEST
TEST_F(StrictHost, StrictModeEndsTheProcessAtTheFirstMisbehaviour) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HostConfig config;
    config.strict = true;
    make_host(config);
    EXPECT_DEATH(during(CMD_ABOUT,
                        [&](CallContext& c) {
                            Handle h = c.u()->alloc_handle(4);
                            c.u()->free_handle(h);
                            c.u()->free_handle(h);
                            return 0;
                        }),
                 "strict: the module misbehaved: use after free: free_handle: a freed handle");
}
#endif

// A call that gives back or changes a hold the module has does its work when it is made to
// fail: the module cannot try again, so the fault is in the answer, and the books balance.
TEST_F(StrictHost, AFailedReleaseOrLockStillDoesItsWork) {
    fixtures::DefaultTexts texts({"k=v"});
    struct Case {
        const char* call;
        std::function<int32_t(CallContext&)> session;  // answers the armed call's result
    };
    const Case cases[] = {
        {"free_handle", [](CallContext& c) { return c.u()->free_handle(c.u()->alloc_handle(4)); }},
        {"lock_handle",
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             int32_t r = c.u()->lock_handle(h);
             c.u()->unlock_handle(h);  // as a module does that ignores the answer
             c.u()->free_handle(h);
             return r;
         }},
        {"unlock_handle",
         [](CallContext& c) {
             Handle h = c.u()->alloc_handle(4);
             c.u()->lock_handle(h);
             int32_t r = c.u()->unlock_handle(h);
             c.u()->free_handle(h);
             return r;
         }},
        {"destroy_image",
         [](CallContext& c) {
             ImageWorld w{};
             c.u()->create_image(c.ref(), 2, 2, 1, &w);
             return c.u()->destroy_image(c.ref(), &w);
         }},
        {"dispose_string_table",
         [&texts](CallContext& c) {
             void* t = &texts.descriptor;
             c.input->load_string_table(&t, STRING_TABLE_ID);
             return c.input->dispose_string_table(&t);
         }},
        {"release_suite",
         [](CallContext& c) {
             const void* suite = nullptr;
             c.input->suites->acquire_suite(SUITE_EFFECT, SUITE_EFFECT_VERSION, &suite);
             return c.input->suites->release_suite(SUITE_EFFECT, SUITE_EFFECT_VERSION);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.call);
        make_host();
        ASSERT_TRUE(add_fault(*host, Fault{k.call, 1, INJECTED, 1}));
        int32_t answer = 0;
        CallOutcome o = during(CMD_ABOUT, [&](CallContext& c) {
            answer = k.session(c);
            return 0;
        });
        EXPECT_EQ(answer, INJECTED);
        EXPECT_TRUE(o.faults.empty()) << o.faults.front();
        for (const Holding& h : still_held(counts())) ADD_FAILURE() << h.count << " " << h.what;
        int faulted = 0;
        for (const LoggedCall& call : call_log(*host)) faulted += call.faulted ? 1 : 0;
        EXPECT_EQ(faulted, 1);
    }
}

TEST_F(StrictHost, AFaultArmedUnderANameNoCallbackHasIsRefused) {
    EXPECT_FALSE(add_fault(*host, Fault{"alloc_handel", 1, 0}));
    EXPECT_FALSE(add_fault(*host, Fault{"", 1, 0}));
    EXPECT_FALSE(add_fault(*host, Fault{"alloc_handle", 0, 0}));
    for (const std::string& name : fault_names()) {
        EXPECT_TRUE(add_fault(*host, Fault{name, 1, 0})) << name;
    }
    // Nothing armed by the refused ones: the first allocation fails, from the last armed set.
    clear_faults(*host);
    EXPECT_FALSE(add_fault(*host, Fault{"alloc_handle ", 1, 0}));
    during(CMD_ABOUT, [&](CallContext& c) {
        Handle h = c.u()->alloc_handle(1);
        EXPECT_NE(h, nullptr);
        c.u()->free_handle(h);
        return 0;
    });
}

// An exception thrown while the host serves a callback (here from the front end's progress
// hook and mouse) becomes the callback's error answer; the module's frames never see it.
TEST_F(StrictHost, AnExceptionInsideACallbackBecomesItsErrorAnswer) {
    struct ThrowingMouse : MouseSource {
        bool still_down() override { throw std::runtime_error("mouse gone"); }
        Point position() override { throw std::bad_alloc(); }
    } mouse;
    struct Case {
        const char* what;
        std::function<void()> thrower;
        int32_t answer;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, RESULT_OUT_OF_MEMORY},
        {"another exception", [] { throw std::runtime_error("front end failed"); },
         RESULT_HOST_ERROR},
    };
    InstanceId id = add_instance(*host, {numbered_layer(2, 2)});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        set_progress_hook(*host, [&](int32_t, int32_t) -> int32_t {
            k.thrower();
            return 0;
        });
        int32_t answer = 0;
        during(
            CMD_RENDER,
            [&](CallContext& c) {
                answer = c.input->report_progress(c.ref(), 0, 2);
                return 0;
            },
            id);
        EXPECT_EQ(answer, k.answer);
    }
    set_progress_hook(*host, nullptr);
    set_mouse_source(*host, &mouse);
    during(CMD_ABOUT, [&](CallContext& c) {
        int32_t out = 0;
        EXPECT_EQ(
            c.u()->port_query(c.ref(), reinterpret_cast<CGrafPtr>(&out), PORT_QUERY_MOUSE, &out),
            RESULT_OUT_OF_MEMORY);
        EXPECT_EQ(StillDown(), 0);
        return 0;
    });
    EXPECT_TRUE(contract_faults(*host).empty());
}

// Requests beyond the host's allocation limit fail as a host out of memory answers, without
// blaming the module; at the limit they are served.
TEST_F(StrictHost, RequestsAboveTheAllocationLimitFailCleanly) {
    HostConfig config;
    config.allocation_limit = 4096;
    config.row_padding = 16;
    make_host(config);
    const int32_t side = 16;  // 16 rows of 16 * 4 + 16 bytes: 1280
    during(CMD_ABOUT, [&](CallContext& c) {
        EXPECT_EQ(c.u()->alloc_handle(4097), nullptr);
        Handle h = c.u()->alloc_handle(4096);
        EXPECT_NE(h, nullptr);
        c.u()->free_handle(h);
        ImageWorld w{};
        EXPECT_EQ(c.u()->create_image(c.ref(), side, 64, 1, &w), RESULT_OUT_OF_MEMORY);
        EXPECT_EQ(c.u()->create_image(c.ref(), side, 16, 1, &w), 0);
        c.u()->destroy_image(c.ref(), &w);
        EXPECT_EQ(c.u()->create_image(c.ref(), INT32_MAX, INT32_MAX, 1, &w), RESULT_OUT_OF_MEMORY);
        return 0;
    });
    EXPECT_TRUE(contract_faults(*host).empty()) << contract_faults(*host).front();
    EXPECT_EQ(counts().handles + counts().images, 0);
}
