// The host's callbacks as a module meets them: handles, string tables, texts, parameters.
#include <climits>
#include <cstring>

#include "scripted_host.h"

using namespace hostsim;

namespace {

// Matches any part of a message, so a test can pin the telling words without spelling out the
// whole text.
bool has_fault(const std::vector<std::string>& faults, const std::string& part) {
    for (const std::string& f : faults) {
        if (f.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

using Handles = ScriptedHost;

// Runs the valid sequence first and checks that it leaves no misuse behind, then makes six bad
// calls in a fixed order. The order matters, because the expected reports below are compared
// position by position.
TEST_F(Handles, CountLocksAndRefuseFreedOrForeignHandles) {
    CallOutcome outcome = during(CMD_ABOUT, [&](CallContext& c) {
        const HostUtilities* u = c.u();
        Handle h = u->alloc_handle(16);
        EXPECT_NE(h, nullptr);
        // EXPECT_NE does not stop the test, and the ASSERT macros cannot be used in a lambda that
        // returns a value, so this return keeps the null handle from being dereferenced below.
        if (h == nullptr) return 0;
        std::memset(*h, 0, 16);
        EXPECT_EQ(counts().handles, 1);
        EXPECT_EQ(u->lock_handle(h), 0);
        EXPECT_EQ(u->lock_handle(h), 0);
        // Locks are counted, not locked handles: one handle locked twice gives 2 and needs two
        // unlocks.
        EXPECT_EQ(counts().locked, 2);
        EXPECT_EQ(u->unlock_handle(h), 0);
        EXPECT_EQ(u->unlock_handle(h), 0);
        EXPECT_EQ(counts().locked, 0);
        EXPECT_EQ(counts().handle_misuse, 0);

        EXPECT_EQ(u->unlock_handle(h), RESULT_HOST_ERROR);  // not locked
        EXPECT_EQ(u->free_handle(h), 0);
        EXPECT_EQ(counts().handles, 0);
        EXPECT_EQ(u->lock_handle(h), RESULT_HOST_ERROR);  // freed
        EXPECT_EQ(u->free_handle(h), RESULT_HOST_ERROR);  // freed twice
        // Its address has the shape of a handle but did not come from alloc_handle, so the host
        // has to recognise its own handles rather than follow the pointer.
        char* foreign_block = nullptr;
        EXPECT_EQ(u->lock_handle(&foreign_block), RESULT_HOST_ERROR);
        EXPECT_EQ(u->free_handle(nullptr), RESULT_HOST_ERROR);
        EXPECT_EQ(u->alloc_handle(-1), nullptr);
        // Unlocking once too often, locking after the free, freeing twice, locking a foreign
        // handle, freeing null and asking for a negative size make six. The failed allocation
        // counts too, although it reports through a null result instead of an error code.
        EXPECT_EQ(counts().handle_misuse, 6);
        return 0;
    });
    // Each is reported where it happened, with its kind.
    const std::pair<Misbehaviour, const char*> expected[] = {
        {Misbehaviour::unbalanced_lock, "unlock_handle: a handle that is not locked"},
        {Misbehaviour::use_after_free, "lock_handle: a freed handle"},
        {Misbehaviour::use_after_free, "free_handle: a freed handle"},
        {Misbehaviour::unknown_object, "lock_handle: a handle the host never issued"},
        {Misbehaviour::bad_argument, "free_handle: null handle"},
        {Misbehaviour::bad_argument, "alloc_handle: negative size -1"},
    };
    const std::vector<MisbehaviourRecord>& got = misbehaviours(*host);
    // The size has to match before the loop, which indexes the records and the expected list
    // together.
    ASSERT_EQ(got.size(), std::size(expected)) << testing::PrintToString(outcome.faults);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, expected[i].first) << got[i].text;
        EXPECT_EQ(got[i].text, expected[i].second);
        EXPECT_EQ(outcome.faults[i], expected[i].second);
    }
}

// The balance of locks is judged when the call returns, not when the handle is freed. The handle
// itself may outlive the call: the second call still finds it, unlocks and frees it, and ends
// without a fault.
TEST_F(Handles, AHandleLeftLockedAfterACallIsAContractFault) {
    Handle kept = nullptr;
    CallOutcome outcome = during(CMD_ABOUT, [&](CallContext& c) {
        kept = c.u()->alloc_handle(4);
        c.u()->lock_handle(kept);
        return 0;
    });
    EXPECT_TRUE(has_fault(outcome.faults, "left locked 1 time")) << outcome.faults.size();
    CallOutcome balanced = during(CMD_ABOUT, [&](CallContext& c) {
        c.u()->unlock_handle(kept);
        c.u()->free_handle(kept);
        return 0;
    });
    EXPECT_TRUE(balanced.faults.empty());
}

// Follows handles from the output record of one call to the input record of later ones. The global
// handle has to be set first, since both instance inits expect to see it; each instance then gets
// its own handle, which comes back to it at release.
TEST_F(Handles, GlobalAndInstanceHandlesTravelThroughTheRecords) {
    Handle global = nullptr;
    during(CMD_GLOBAL_INIT, [&](CallContext& c) {
        global = c.u()->alloc_handle(8);
        c.output->global_handle = global;
        c.output->version = 951809;
        c.output->out_flags = GLOBAL_OUT_FLAGS;
        return 0;
    });
    EXPECT_EQ(global_handle(*host), global);

    InstanceId a = add_instance(*host, {numbered_layer(4, 3)});
    InstanceId b = add_instance(*host, {numbered_layer(2, 2)});
    std::map<InstanceId, Handle> made;
    for (InstanceId id : {a, b}) {
        CallOutcome o = during(
            CMD_INSTANCE_INIT,
            [&](CallContext& c) {
                // The global handle is shared by both instances, while the instance handle is
                // still null because this very call is the one that creates it.
                EXPECT_EQ(c.input->global_handle, global);
                EXPECT_EQ(c.input->instance_handle, nullptr);
                made[id] = c.u()->alloc_handle(32);
                c.output->instance_handle = made[id];
                return 0;
            },
            id);
        EXPECT_TRUE(o.faults.empty());
    }
    EXPECT_NE(made[a], made[b]);
    EXPECT_EQ(instance_handle(*host, a), made[a]);
    EXPECT_EQ(instance_handle(*host, b), made[b]);
    // The host also tells the instances apart by reference, not just by the handles they chose to
    // store.
    EXPECT_NE(instance_effect_ref(*host, a), instance_effect_ref(*host, b));

    // Instance b "forgets" to free its block at release.
    CallOutcome leak = during(
        CMD_INSTANCE_RELEASE,
        [&](CallContext& c) {
            EXPECT_EQ(c.input->instance_handle, made[b]);
            // Clearing the output field does not count as freeing: the block is still allocated,
            // so the host reports it.
            c.output->instance_handle = nullptr;
            return 0;
        },
        b);
    EXPECT_TRUE(has_fault(leak.faults, "instance handle was not freed"));
    CallOutcome clean = during(
        CMD_INSTANCE_RELEASE,
        [&](CallContext& c) {
            // The free has to come before the field is cleared, and together they make a release
            // without faults.
            c.u()->free_handle(c.input->instance_handle);
            c.output->instance_handle = nullptr;
            return 0;
        },
        a);
    // The streamed text is evaluated only if the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(clean.faults.empty()) << clean.faults.front();
}

// ---- String tables ------------------------------------------------------------------------------

namespace {

const std::vector<std::string> KEYED_DEFAULTS = {
    "$$$/KQ/Huesift/LStr/0000=Huesift v%ld.%ld#{cr}#{copy} 2024 Someone",
    "$$$/KQ/Huesift/LStr/0001=Preview",
    "$$$/KQ/Huesift/LStr/0002=a=b",
};

// All the tables share one id and differ only in language, so the host has to choose by language.
Resource lstr_resource(uint16_t language, const std::vector<std::string>& texts) {
    return Resource{RESOURCE_LSTR, STRING_TABLE_ID, language, fixtures::lstr(texts)};
}

}  // namespace

using StringTables = ScriptedHost;

// German, French and Japanese have a resource of their own; English and Italian have none and get
// the compiled-in texts. The resources hold text in legacy encodings, so the cases also check the
// conversion, and that both "\r" and "\r\n" become a single "\n".
TEST_F(StringTables, TheHostsLanguageOrTheCompiledInTexts) {
    std::vector<Resource> resources = {
        lstr_resource(LANGUAGE_GERMAN, {"Huesift %ld.%ld\r\xA9 Jemand", "Vorschau", "x"}),
        lstr_resource(LANGUAGE_FRENCH, {"Huesift %ld.%ld\r\n\xA9", "Aper\xE7u", "x"}),
        lstr_resource(LANGUAGE_JAPANESE, {"Huesift %ld.%ld\r\x81\x69\x82\x62\x81\x6A",
                                          "\x83\x76\x83\x8C\x83\x72\x83\x85\x81\x5B", "x"}),
    };
    struct Case {
        uint16_t language;
        std::string text0;
        std::string text1;
        size_t count;
    } cases[] = {
        {LANGUAGE_ENGLISH, "Huesift v%ld.%ld\n\u00a9 2024 Someone", "Preview", 3},
        {LANGUAGE_GERMAN, "Huesift %ld.%ld\n\u00a9 Jemand", "Vorschau", 3},
        {LANGUAGE_FRENCH, "Huesift %ld.%ld\n\u00a9", "Aper\u00e7u", 3},
        {LANGUAGE_JAPANESE, "Huesift %ld.%ld\n\uff08\uff23\uff09", "\u30d7\u30ec\u30d3\u30e5\u30fc",
         3},
        {LANGUAGE_ITALIAN, "Huesift v%ld.%ld\n\u00a9 2024 Someone", "Preview", 3},
    };
    fixtures::DefaultTexts defaults(KEYED_DEFAULTS);
    for (const Case& c : cases) {
        SCOPED_TRACE(language_code(c.language));
        make_host(HostConfig{c.language}, resources);
        CallOutcome o = during(CMD_GLOBAL_INIT, [&](CallContext& c2) {
            // The variable works in both directions: it goes in pointing at the compiled-in
            // defaults and comes out holding the host's table, which the later calls must use.
            void* table = &defaults.descriptor;
            EXPECT_EQ(c2.input->load_string_table(&table, STRING_TABLE_ID), 0);
            EXPECT_EQ(counts().string_tables, 1);
            EXPECT_EQ(c2.input->get_string(table, 0, 0, 0), c.text0);
            EXPECT_EQ(c2.input->get_string(table, 1, 0, 0), c.text1);
            if (c.language == LANGUAGE_ENGLISH) {
                // Only the first "=" separates the key.
                EXPECT_STREQ(c2.input->get_string(table, 2, 0, 0), "a=b");
            }
            // With three texts the valid indices are 0 to 2, so 3 and -1 are the nearest misses on
            // either side. Both yield an empty string rather than null, and each counts as a
            // misuse.
            EXPECT_STREQ(c2.input->get_string(table, static_cast<int32_t>(c.count), 0, 0), "");
            EXPECT_STREQ(c2.input->get_string(table, -1, 0, 0), "");
            EXPECT_EQ(counts().string_misuse, 2);
            EXPECT_EQ(c2.input->dispose_string_table(&table), 0);
            // Disposing clears the caller's variable as well, so the module is not left holding a
            // stale pointer.
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(counts().string_tables, 0);
            return 0;
        });
    }
}

// The module does not notice the broken table: loading still returns 0 and the compiled-in text is
// served. The problem shows up only in the faults of the call.
TEST_F(StringTables, AMalformedLocalisedTableFallsBackAndIsReported) {
    Resource broken{RESOURCE_LSTR, STRING_TABLE_ID, LANGUAGE_GERMAN, {0, 0, 0, 9, 'a', 0}};
    make_host(HostConfig{LANGUAGE_GERMAN}, {broken});
    fixtures::DefaultTexts defaults(KEYED_DEFAULTS);
    CallOutcome o = during(CMD_GLOBAL_INIT, [&](CallContext& c) {
        void* table = &defaults.descriptor;
        EXPECT_EQ(c.input->load_string_table(&table, STRING_TABLE_ID), 0);
        EXPECT_STREQ(c.input->get_string(table, 1, 0, 0), "Preview");
        c.input->dispose_string_table(&table);
        return 0;
    });
    EXPECT_TRUE(has_fault(o.faults, "LSTR 4050 (language 1031) is malformed"));
}

TEST_F(StringTables, DisposingTwiceOrAForeignTableIsRefused) {
    fixtures::DefaultTexts defaults(KEYED_DEFAULTS);
    during(CMD_GLOBAL_INIT, [&](CallContext& c) {
        void* table = &defaults.descriptor;
        c.input->load_string_table(&table, STRING_TABLE_ID);
        // The copy is needed because a successful dispose sets table to null; without it the
        // second dispose would pass null instead of a stale table.
        void* copy = table;
        EXPECT_EQ(c.input->dispose_string_table(&table), 0);
        EXPECT_EQ(c.input->dispose_string_table(&copy), RESULT_HOST_ERROR);
        EXPECT_STREQ(c.input->get_string(copy, 0, 0, 0), "");
        void* foreign = &defaults.descriptor;
        EXPECT_EQ(c.input->dispose_string_table(&foreign), RESULT_HOST_ERROR);
        // The second dispose, the lookup in a disposed table and the dispose of the bare
        // descriptor each count once. The number of live tables stays at 0, so a refused dispose
        // does not lower it.
        EXPECT_EQ(counts().string_misuse, 3);
        EXPECT_EQ(counts().string_tables, 0);
        return 0;
    });
}

// ---- Texts --------------------------------------------------------------------------------------

using Texts = ScriptedHost;

// Both %d and %ld take a 32-bit value, and %% prints one percent sign. A conversion the host does
// not support, or one cut short at the end of the format, is copied unchanged and counted as one
// misuse. Surplus arguments are ignored: "%d" with -7 and 0 gives "-7" and no misuse.
TEST_F(Texts, FormatFollowsPrintfForIntegersOnly) {
    struct Case {
        const char* format;
        int32_t a, b;
        const char* expected;
        int32_t misuse;
    } cases[] = {
        {"Huesift %ld.%ld", 1, 13, "Huesift 1.13", 0},
        {"%d%% done", 50, 0, "50% done", 0},
        {"%ld|%d", INT32_MIN, INT32_MAX, "-2147483648|2147483647", 0},
        {"%d", -7, 0, "-7", 0},
        {"a%sb", 1, 2, "a%sb", 1},  // no string conversions: copied as it stands
        {"100%", 0, 0, "100%", 1},
        {"%l", 0, 0, "%l", 1},
        {"", 0, 0, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        during(CMD_ABOUT, [&](CallContext& c) {
            // The same host serves all the cases and its counter keeps adding up, so each case
            // looks at the difference.
            int32_t before = counts().text_misuse;
            // A faulty format still returns 0; only the counter reveals it.
            EXPECT_EQ(c.u()->format_text(c.output->message, k.format, k.a, k.b), 0);
            EXPECT_STREQ(c.output->message, k.expected);
            EXPECT_EQ(counts().text_misuse - before, k.misuse);
            return 0;
        });
    }
}

TEST_F(Texts, NeverWritePastTheDestinationTheHostKnows) {
    const std::string long_text(400, 'x');
    during(CMD_ABOUT, [&](CallContext& c) {
        const HostUtilities* u = c.u();
        // The host's own message buffer: HOST_MESSAGE_SIZE bytes, wherever the text starts.
        EXPECT_EQ(u->copy_text(c.output->message, long_text.c_str()), 0);
        EXPECT_EQ(std::strlen(c.output->message), HOST_MESSAGE_SIZE - 1u);
        // The full text would be "12345678", but from offset 250 just five characters and the
        // terminator fit, since the limit is the end of the buffer and not a fresh
        // HOST_MESSAGE_SIZE from where the text starts.
        EXPECT_EQ(u->format_text(c.output->message + 250, "%d%d%d", 123456, 7, 8), 0);
        EXPECT_STREQ(c.output->message + 250, "12345");
        // The last byte has room for the terminator alone, so nothing of "abc" is written, and
        // that counts as a truncation too.
        EXPECT_EQ(u->copy_text(c.output->message + HOST_MESSAGE_SIZE - 1, "abc"), 0);
        EXPECT_EQ(c.output->message[HOST_MESSAGE_SIZE - 1], '\0');

        // Anywhere else is a parameter's name field.
        char field[PARAM_NAME_SIZE * 2];
        // The array is twice the size of a name field and filled with a marker, so a write beyond
        // the first half would show up in the second.
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(u->copy_text(field, long_text.c_str()), 0);
        EXPECT_EQ(std::strlen(field), PARAM_NAME_SIZE - 1u);
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(u->format_text(field, long_text.c_str()), 0);
        EXPECT_EQ(field[PARAM_NAME_SIZE - 1], '\0');
        EXPECT_EQ(std::string(field + PARAM_NAME_SIZE, sizeof field - PARAM_NAME_SIZE),
                  std::string(sizeof field - PARAM_NAME_SIZE, '#'));

        // Two copies and one format into the message buffer, then one copy and one format into the
        // field, were all cut short. The null arguments below are refused with an error instead of
        // being truncated.
        EXPECT_EQ(counts().text_truncated, 5);
        EXPECT_EQ(u->copy_text(nullptr, "a"), RESULT_HOST_ERROR);
        EXPECT_EQ(u->format_text(field, nullptr), RESULT_HOST_ERROR);
        return 0;
    });
}

TEST_F(Texts, AMessageBufferLeftUnterminatedIsReportedNotOverread) {
    CallOutcome o = during(CMD_ABOUT, [&](CallContext& c) {
        // Even the last byte is overwritten, so no terminator is left. The host must stop at
        // HOST_MESSAGE_SIZE by itself, and it still hands back the full text along with the fault.
        std::memset(c.output->message, 'm', HOST_MESSAGE_SIZE);
        return 0;
    });
    EXPECT_EQ(o.message, std::string(HOST_MESSAGE_SIZE, 'm'));
    EXPECT_TRUE(has_fault(o.faults, "not NUL-terminated"));
}

// ---- Parameters ---------------------------------------------------------------------------------

using Parameters = ScriptedHost;

// Defines three parameters in one call, tries three bad definitions, then adds an instance and
// checks the array built for it. Array index 0 is the input layer, so definition n becomes
// parameter n + 1: the slider is definition 1 and parameter 2.
TEST_F(Parameters, DefinitionsAreKeptAndTheArrayBuiltFromTheirDefaults) {
    CallOutcome defined = during(CMD_DEFINE_PARAMS, [&](CallContext& c) {
        ParamRecord def{};
        def.kind = PARAM_KIND_CONTROL;
        def.ui_flags = PARAM_UI_OWNER_DRAWN;
        def.ui_width = 185;
        c.u()->copy_text(def.name, "Preview");
        // Index -1 appends the definition to the end of the list.
        EXPECT_EQ(c.input->add_parameter(c.ref(), -1, &def), 0);
        def = ParamRecord{};
        def.kind = PARAM_KIND_SLIDER;
        c.u()->copy_text(def.name, "Fuzziness");
        def.u.slider.value = 3;  // the host starts from the default, not from this
        def.u.slider.default_value = 20;
        def.u.slider.slider_max = 200;
        EXPECT_EQ(c.input->add_parameter(c.ref(), -1, &def), 0);
        char choices[] = "Lab|YUV|RGB";
        def = ParamRecord{};
        def.kind = PARAM_KIND_POPUP;
        def.u.popup.choice_count = 3;
        def.u.popup.default_choice = 2;
        def.u.popup.choices = choices;
        EXPECT_EQ(c.input->add_parameter(c.ref(), -1, &def), 0);
        std::memset(choices, '?', sizeof choices - 1);  // the host keeps its own copy

        // The first two refusals, a bad index and a null definition, count as parameter misuse;
        // the null reference is counted separately as reference misuse. None of the three adds a
        // definition, so the list stays at three.
        EXPECT_EQ(c.input->add_parameter(c.ref(), 7, &def), RESULT_HOST_ERROR);
        EXPECT_EQ(c.input->add_parameter(c.ref(), -1, nullptr), RESULT_HOST_ERROR);
        EXPECT_EQ(c.input->add_parameter(nullptr, -1, &def), RESULT_HOST_ERROR);
        // The count includes the input layer, hence 4 for three added definitions.
        c.output->param_count = 4;
        CustomUiRecord ui{};
        ui.event_mask = EVENTS_ALL_VIEWS;
        return c.input->register_custom_ui(c.ref(), &ui);
    });
    EXPECT_EQ(defined.param_count, 4);
    // Asserted rather than expected, because the next lines index into the list.
    ASSERT_EQ(param_definitions(*host).size(), 3u);
    EXPECT_STREQ(param_definitions(*host)[1].record.name, "Fuzziness");
    EXPECT_EQ(param_definitions(*host)[2].choices, "Lab|YUV|RGB");
    ASSERT_EQ(custom_ui_records(*host).size(), 1u);
    EXPECT_EQ(custom_ui_records(*host)[0].event_mask, EVENTS_ALL_VIEWS);
    EXPECT_EQ(counts().param_misuse, 2);
    EXPECT_EQ(counts().ref_misuse, 1);

    InstanceId id = add_instance(*host, {numbered_layer(3, 2)});
    ParamRecord* p = instance_params(*host, id);
    EXPECT_EQ(p[0].kind, PARAM_KIND_LAYER);
    EXPECT_EQ(p[0].u.layer.width, 3);
    // Equal addresses: the layer parameter points at the instance's own input pixels instead of a
    // copy.
    EXPECT_EQ(p[0].u.layer.pixels, instance_input(*host, id).pixels);
    EXPECT_EQ(p[1].kind, PARAM_KIND_CONTROL);
    // The default of 20 wins over the 3 that stood in the definition's value field.
    EXPECT_EQ(p[2].u.slider.value, 20);
    EXPECT_EQ(p[3].u.popup.value, 2);
    EXPECT_STREQ(p[3].u.popup.choices, "Lab|YUV|RGB");

    // The module sees the same array; a value the host sets reaches the next call.
    set_param_value(*host, id, 2, 77);
    during(
        CMD_RENDER,
        [&](CallContext& c) {
            // The module receives an array of pointers to the records, in the same order, so index
            // 2 is again the slider.
            EXPECT_EQ(c.params[2]->u.slider.value, 77);
            EXPECT_EQ(c.input->width, 3);
            return 0;
        },
        id);
}

// The call into the module is logged as "main", ahead of the callbacks made from within it, and
// power is logged like the handle functions.
TEST_F(Parameters, CallLogKeepsTheOrderOfCalls) {
    during(CMD_GLOBAL_INIT, [&](CallContext& c) {
        Handle h = c.u()->alloc_handle(4);
        c.u()->lock_handle(h);
        c.u()->unlock_handle(h);
        c.u()->free_handle(h);
        c.u()->power(2.0, 0.5);
        return 0;
    });
    EXPECT_EQ(call_names(*host),
              (std::vector<std::string>{"main", "alloc_handle", "lock_handle", "unlock_handle",
                                        "free_handle", "power"}));
    // The logged argument depends on the entry: the command for "main", the requested size for
    // alloc_handle.
    EXPECT_EQ(call_log(*host)[0].arg, CMD_GLOBAL_INIT);
    EXPECT_EQ(call_log(*host)[1].arg, 4);
    // Given a list of names, the log is filtered to those calls and keeps their order.
    EXPECT_EQ(call_names(*host, {"lock_handle", "free_handle"}),
              (std::vector<std::string>{"lock_handle", "free_handle"}));
}
