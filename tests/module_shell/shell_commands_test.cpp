// The module's shell as our host meets it: the built module, loaded from its file, driven
// command by command, with failures injected into the host's callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hostsim/hostsim.h"

using namespace hostsim;

namespace {

// Counts one callback's entries in the host's call log. Tests that want the calls of a single
// command clear the log just before sending it, so that setup calls are left out.
int count_of(const Host& host, const std::string& name) {
    return static_cast<int>(call_names(host, {name}).size());
}

RgbaImage grey_layer(int32_t width, int32_t height) {
    RgbaImage image = make_rgba_image(width, height);
    std::fill(image.pixels.begin(), image.pixels.end(), 128);
    return image;
}

// The localised texts exactly as the module carries them, decoded for comparison.
std::vector<std::string> localised_texts(const Module& module, uint16_t language) {
    const Resource* r = find_resource(module, RESOURCE_LSTR, STRING_TABLE_ID, language);
    std::vector<std::string> texts;
    // A table in another language counts as no table, and the empty result tells the caller to
    // expect the compiled-in defaults instead.
    if (r == nullptr || r->language != language || r->data.size() < 4) return texts;
    // The texts start after the first four bytes and lie end to end, each closed by a zero byte.
    // With "ab" at offset 4 the terminator is at 6 and the next text starts at 7. An empty text
    // still takes a place in the list, which keeps the indexes in step.
    size_t at = 4;
    while (at < r->data.size() && texts.size() < 12) {
        const char* s = reinterpret_cast<const char*>(r->data.data() + at);
        // Bounded by the bytes left, so a last text without a terminator ends with the resource
        // instead of running past it.
        size_t n = strnlen(s, r->data.size() - at);
        std::string_view raw(s, n);
        texts.push_back(language == LANGUAGE_JAPANESE ? cp932_to_utf8(raw) : cp1252_to_utf8(raw));
        at += n + 1;
    }
    return texts;
}

}  // namespace

// One module serves the whole suite through a static pointer, while each test makes its own hosts
// on it. TearDown ends the last host's session before TearDownTestSuite deletes the module that
// host refers to.
class ModuleShell : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        LoadOutcome outcome = load_module(HUESIFT_MODULE_PATH);
        ASSERT_NE(outcome.module, nullptr) << outcome.message;
        // Ownership leaves the outcome here, since the module would otherwise go with that local;
        // TearDownTestSuite deletes it.
        module_ = outcome.module.release();
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }

    void TearDown() override { end_session(); }

    // A host's session ends as a host ends it, before the host goes: the module gives back
    // what it still holds (its drawing blocks are not the host's to free).
    void end_session() {
        // The null check covers a test that made no host and the first make_host call of a test,
        // where there is no session to end yet.
        if (host_ != nullptr) finish_effect(*host_);
        host_.reset();
    }

    Host& make_host(uint16_t language = LANGUAGE_ENGLISH) {
        // Ends the previous session first, so a test can call this in a loop. References and
        // instance ids from an earlier host are dead once this returns.
        end_session();
        host_ = std::make_unique<Host>(*module_, HostConfig{language});
        return *host_;
    }
    // A host past global initialisation and parameter definition, with one initialised
    // instance on a 64 x 48 layer.
    InstanceId started_instance() {
        // Each call replaces the host, so callers fetch it again through host_ afterwards. The 64
        // x 48 size is what the size-change tests measure their new layers against.
        Host& host = make_host();
        std::vector<CallOutcome> start = start_effect(host);
        EXPECT_EQ(start.size(), 2u);
        for (const CallOutcome& c : start) EXPECT_EQ(c.result, 0);
        InstanceId id = add_instance(host, {grey_layer(64, 48)});
        EXPECT_EQ(init_instance(host, id).result, 0);
        return id;
    }

    static Module* module_;
    std::unique_ptr<Host> host_;
};

Module* ModuleShell::module_ = nullptr;

// Sends each code to a fresh instance and looks for evidence that its handler ran, or that none
// did. The table also holds codes outside the command range, down to INT32_MIN and up to
// INT32_MAX, which must be ignored with result 0 just like the unused codes between the real ones.
TEST_F(ModuleShell, EveryCommandCodeGetsItsHandlersAnswer) {
    struct Case {
        int32_t command;
        bool handled;  // false: no handler, so no call back into the host at all
    } cases[] = {
        {-1, false},
        {CMD_ABOUT, true},
        {2, false},
        {CMD_GLOBAL_RELEASE, true},
        {CMD_DEFINE_PARAMS, true},
        {CMD_INSTANCE_REINIT, true},
        {CMD_INSTANCE_PACK, true},
        {CMD_INSTANCE_RELEASE, true},
        {9, false},
        {CMD_FRAME_PREPARE, false},
        {CMD_RENDER, true},
        {12, false},
        {13, false},
        {14, false},
        {CMD_COUNT, false},
        {INT32_MIN, false},
        {INT32_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A new host for each case, because several of these commands tear down the state the next
        // case would need.
        InstanceId id = started_instance();
        Host& host = *host_;
        Handle before = instance_handle(host, id);
        ASSERT_NE(before, nullptr);
        clear_call_log(host);
        CallOutcome o = send_command(host, c.command, id);
        EXPECT_EQ(o.result, 0);
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list. The same pattern is used throughout these tests.
        EXPECT_TRUE(o.faults.empty()) << o.faults.front();
        if (!c.handled) {
            // "main" is the entry into the module itself. With the log cleared just before, its
            // standing alone proves the command made no callback.
            EXPECT_EQ(call_names(host), std::vector<std::string>{"main"});
            EXPECT_EQ(o.out_flags, 0);
            EXPECT_EQ(instance_handle(host, id), before);
        }
        // A result of 0 alone would not tell a handled command from an ignored one, so each
        // handler is checked by something it leaves behind.
        switch (c.command) {
            case CMD_ABOUT:
                EXPECT_NE(o.message.find("1.13"), std::string::npos) << o.message;
                break;
            case CMD_GLOBAL_RELEASE:
                EXPECT_EQ(global_handle(host), nullptr);
                EXPECT_EQ(host_counts(host).string_tables, 0);
                break;
            case CMD_DEFINE_PARAMS:
                // One more than the nine definitions the host receives: the defined parameters are
                // numbered from 1, and index 0 is counted too.
                EXPECT_EQ(o.param_count, 10);
                break;
            case CMD_INSTANCE_REINIT:
                EXPECT_NE(instance_handle(host, id), nullptr);
                // The new handle must differ from the old one, which shows that the state was
                // really rebuilt and not just kept.
                EXPECT_NE(instance_handle(host, id), before);
                break;
            case CMD_INSTANCE_PACK:
            case CMD_INSTANCE_RELEASE:
                EXPECT_EQ(instance_handle(host, id), nullptr);
                break;
            case CMD_RENDER:
                EXPECT_TRUE(o.out_flags & OUT_REDRAW_PANEL);
                break;
        }
    }
}

TEST_F(ModuleShell, GlobalInitialisationReportsVersionFlagsAndOneStringTable) {
    Host& host = make_host();
    CallOutcome o = send_command(host, CMD_GLOBAL_INIT);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.version, 951809);
    EXPECT_EQ(o.out_flags, GLOBAL_OUT_FLAGS);
    // The version and flags reported at run time must equal those in the module's own plug-in
    // information, so a change to one needs the same change to the other.
    EXPECT_EQ(find_plugin_info(host_module(host), LANGUAGE_ENGLISH)->version, o.version);
    EXPECT_EQ(find_plugin_info(host_module(host), LANGUAGE_ENGLISH)->global_flags, o.out_flags);
    EXPECT_FALSE(o.show_message);
    EXPECT_NE(global_handle(host), nullptr);
    HostCounts c = host_counts(host);
    // The one handle is the global block. Releasing must bring this count and the string table
    // count back to zero.
    EXPECT_EQ(c.handles, 1);
    EXPECT_EQ(c.string_tables, 1);

    CallOutcome release = send_command(host, CMD_GLOBAL_RELEASE);
    EXPECT_EQ(release.result, 0);
    EXPECT_TRUE(release.faults.empty()) << release.faults.front();
    c = host_counts(host);
    EXPECT_EQ(c.handles, 0);
    EXPECT_EQ(c.string_tables, 0);
}

TEST_F(ModuleShell, AboutFormatsTextZeroWithOneAndThirteenInEveryLanguage) {
    std::vector<std::string> seen;
    for (uint16_t language :
         {LANGUAGE_ENGLISH, LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_JAPANESE}) {
        SCOPED_TRACE(language_code(language));
        Host& host = make_host(language);
        start_effect(host);
        clear_call_log(host);
        CallOutcome o = send_command(host, CMD_ABOUT);
        EXPECT_EQ(o.result, 0);
        EXPECT_FALSE(o.show_message);
        EXPECT_EQ(o.out_flags, 0);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(o.message.rfind("Huesift 1.13", 0), 0u) << o.message;
        // Neither a number placeholder nor a "#{" marker may survive formatting.
        EXPECT_EQ(o.message.find('%'), std::string::npos);
        EXPECT_EQ(o.message.find("#{"), std::string::npos);
        // Stops here on a mismatch because the next check indexes into the log. Entry 0 there is
        // "main", so entry 1 is the get_string call.
        ASSERT_EQ(call_names(host, {"get_string", "format_text"}),
                  (std::vector<std::string>{"get_string", "format_text"}));
        EXPECT_EQ(call_log(host)[1].arg, 0);  // text 0
        std::vector<std::string> texts = localised_texts(host_module(host), language);
        // Two ways to the expected text: a language with its own table is compared in full, while
        // one without falls back on the compiled-in text and is checked only for its expanded
        // markers.
        if (!texts.empty()) {
            // The localised text 0 with the two numbers put in, line breaks as shown.
            std::string expected = texts[0];
            size_t at = expected.find("%ld.%ld");
            ASSERT_NE(at, std::string::npos);
            // The 7 is the length of "%ld.%ld", so both placeholders and the dot between them go
            // in one step.
            expected.replace(at, 7, "1.13");
            std::string shown;
            // Turns each carriage return, with or without a line feed after it, into one line
            // feed: "a\r\nb\rc" becomes "a\nb\nc". Skipping the line feed of a pair keeps it from
            // counting as a second break.
            for (size_t i = 0; i < expected.size(); ++i) {
                if (expected[i] == '\r') {
                    if (i + 1 < expected.size() && expected[i + 1] == '\n') ++i;
                    shown += '\n';
                } else {
                    shown += expected[i];
                }
            }
            EXPECT_EQ(o.message, shown);
        } else {
            EXPECT_NE(o.message.find("\u00a9"), std::string::npos);  // the #{copy} default
            EXPECT_NE(o.message.find('\n'), std::string::npos);      // the #{cr} default
        }
        // No message may repeat one from an earlier language, which would mean that a translation
        // had not been picked up.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), o.message), 0);
        seen.push_back(o.message);
        // Finished by hand while the host still exists, so that faults raised during the release
        // can be read as well; end_session destroys the host.
        finish_effect(host);
        EXPECT_TRUE(contract_faults(host).empty()) << contract_faults(host).front();
    }
}

TEST_F(ModuleShell, AFailingGlobalBlockDisposesTheTableAndShowsTheCompiledInMessage) {
    Host& host = make_host(LANGUAGE_GERMAN);
    // A fault names the callback, which call of it is to fail, and what that call then returns;
    // here the first allocation yields 0, a null handle.
    EXPECT_TRUE(add_fault(host, Fault{"alloc_handle", 1, 0}));
    CallOutcome o = send_command(host, CMD_GLOBAL_INIT);
    EXPECT_EQ(o.result, RESULT_OUT_OF_MEMORY);
    EXPECT_TRUE(o.show_message);
    EXPECT_EQ(o.out_flags, OUT_SHOW_MESSAGE);  // 0x8001 not written
    EXPECT_EQ(o.version, 0);
    EXPECT_EQ(o.message, "Huesift could not be initialized.");  // never translated
    EXPECT_EQ(global_handle(host), nullptr);
    HostCounts c = host_counts(host);
    EXPECT_EQ(c.string_tables, 0);
    EXPECT_EQ(c.handles, 0);
    // The order matters as much as the calls: the table is loaded before the block is allocated,
    // so a failed allocation has to give the table back before the command ends with its message.
    EXPECT_EQ(call_names(
                  host, {"load_string_table", "alloc_handle", "dispose_string_table", "copy_text"}),
              (std::vector<std::string>{"load_string_table", "alloc_handle", "dispose_string_table",
                                        "copy_text"}));
    EXPECT_TRUE(o.faults.empty()) << o.faults.front();
}

TEST_F(ModuleShell, AFailingStringTableLoadIsPassedOnWithTheMessage) {
    Host& host = make_host();
    EXPECT_TRUE(add_fault(host, Fault{"load_string_table", 1, 33}));
    CallOutcome o = send_command(host, CMD_GLOBAL_INIT);
    // The host's own code comes back unchanged, unlike the failed allocation, which the module
    // reports as RESULT_OUT_OF_MEMORY.
    EXPECT_EQ(o.result, 33);
    EXPECT_EQ(o.message, "Huesift could not be initialized.");
    EXPECT_EQ(o.out_flags, OUT_SHOW_MESSAGE);
    // The table comes first, so its failure ends the command before any block is asked for.
    EXPECT_EQ(count_of(host, "alloc_handle"), 0);
    // The host hands back no table after a failed load, so nothing is disposed.
    EXPECT_EQ(count_of(host, "dispose_string_table"), 0);
    EXPECT_EQ(host_counts(host).string_tables, 0);
}

TEST_F(ModuleShell, DefinitionsAsTheHostReceivedThem) {
    Host& host = make_host();
    start_effect(host);
    const std::vector<ParamDefinition>& defs = param_definitions(host);
    // The loops and indexes below rely on exactly nine entries, so a different count stops the
    // test here.
    ASSERT_EQ(defs.size(), 9u);
    struct Row {
        int32_t kind;
        const char* name;
        int32_t ui_flags;
        int16_t ui_width, ui_height;
        int32_t flags;
        int32_t value;
        int32_t low, high;
    } rows[] = {
        {PARAM_KIND_CONTROL, "Preview", PARAM_UI_OWNER_DRAWN, 185, 140, 0, 0, 0, 0},
        {PARAM_KIND_SLIDER, "Fuzziness", 0, 0, 0, 0, 20, 0, 200},
        {PARAM_KIND_POPUP, "Color Space", 0, 0, 0, 0, 1, 0, 0},
        {PARAM_KIND_SLIDER, "Min (L, Y, R)", 0, 0, 0, 0x20, 127, 0, 255},
        {PARAM_KIND_SLIDER, "Max (L, Y, R)", 0, 0, 0, 0x20, 127, 0, 255},
        {PARAM_KIND_SLIDER, "Min (a, U, G)", 0, 0, 0, 0x20, 127, 0, 255},
        {PARAM_KIND_SLIDER, "Max (a, U, G)", 0, 0, 0, 0x20, 127, 0, 255},
        {PARAM_KIND_SLIDER, "Min (b, V, B)", 0, 0, 0, 0x20, 127, 0, 255},
        {PARAM_KIND_SLIDER, "Max (b, V, B)", 0, 0, 0, 0x20, 127, 0, 255},
    };
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(rows[i].name);
        const ParamRecord& p = defs[i].record;
        EXPECT_EQ(p.kind, rows[i].kind);
        EXPECT_STREQ(p.name, rows[i].name);
        EXPECT_EQ(p.edit_flags, 0);
        EXPECT_EQ(p.ui_flags, rows[i].ui_flags);
        EXPECT_EQ(p.ui_width, rows[i].ui_width);
        EXPECT_EQ(p.ui_height, rows[i].ui_height);
        EXPECT_EQ(p.flags, rows[i].flags);
        // The slider fields share storage with those of the other kinds, so they are compared only
        // where the kind says they are in use.
        if (p.kind == PARAM_KIND_SLIDER) {
            EXPECT_EQ(p.u.slider.value, rows[i].value);
            EXPECT_EQ(p.u.slider.default_value, rows[i].value);
            EXPECT_EQ(p.u.slider.accept_min, rows[i].low);
            EXPECT_EQ(p.u.slider.accept_max, rows[i].high);
            EXPECT_EQ(p.u.slider.slider_min, rows[i].low);
            EXPECT_EQ(p.u.slider.slider_max, rows[i].high);
            EXPECT_EQ(p.u.slider.value_text[0], '\0');
            EXPECT_EQ(p.u.slider.value_desc[0], '\0');
        }
    }
    const PopupDef& popup = defs[2].record.u.popup;
    EXPECT_EQ(popup.value, 1);
    EXPECT_EQ(popup.choice_count, 3);
    EXPECT_EQ(popup.default_choice, 1);
    EXPECT_EQ(defs[2].choices, "Lab|YUV|RGB");
    // One definition record serves all nine: the popup still carries the Fuzziness ranges.
    EXPECT_EQ(defs[2].record.u.slider.accept_max, 200);
    EXPECT_EQ(defs[2].record.u.slider.slider_max, 200);

    ASSERT_EQ(custom_ui_records(host).size(), 1u);
    const CustomUiRecord& ui = custom_ui_records(host)[0];
    EXPECT_EQ(ui.event_mask, EVENTS_ALL_VIEWS);
    EXPECT_EQ(ui.version, 0);
    EXPECT_EQ(ui.flags, 0);
    EXPECT_EQ(ui.reserved, nullptr);
    // Being last in the filtered log, the registration comes after all nine add_parameter calls.
    EXPECT_EQ(call_names(host, {"add_parameter", "register_custom_ui"}).back(),
              "register_custom_ui");

    // A fresh instance starts from these defaults.
    InstanceId id = add_instance(host, {grey_layer(8, 8)});
    ParamRecord* p = instance_params(host, id);
    // Instance parameters sit one place higher than the definitions: defs[1], Fuzziness, is p[2]
    // here, and defs[2], the colour space, is p[3].
    EXPECT_EQ(p[2].u.value, 20);
    EXPECT_EQ(p[3].u.value, 1);
    for (int i = 4; i <= 9; ++i) EXPECT_EQ(p[i].u.value, 127);
}

TEST_F(ModuleShell, TranslatedNamesAndChoicesComeFromTheLocalisedTable) {
    for (uint16_t language : {LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_JAPANESE}) {
        SCOPED_TRACE(language_code(language));
        Host& host = make_host(language);
        start_effect(host);
        std::vector<std::string> texts = localised_texts(host_module(host), language);
        // Text 0 is the About text, 1 to 9 are the parameter names in definition order and 10
        // holds the popup choices.
        ASSERT_EQ(texts.size(), 12u);
        const std::vector<ParamDefinition>& defs = param_definitions(host);
        ASSERT_EQ(defs.size(), 9u);
        for (size_t i = 0; i < 9; ++i) {
            // Definition i takes text i + 1. Longer names are cut to leave room for the
            // terminating zero in the fixed-size name field.
            std::string expected = texts[i + 1].substr(0, PARAM_NAME_SIZE - 1);
            EXPECT_EQ(defs[i].record.name, expected);
        }
        EXPECT_EQ(defs[2].choices, texts[10]);
        // Two separators make three choices, so a translation that loses or adds a bar would
        // disagree with choice_count.
        EXPECT_EQ(std::count(texts[10].begin(), texts[10].end(), '|'), 2);
        EXPECT_EQ(defs[2].record.u.popup.choice_count, 3);
    }
}

TEST_F(ModuleShell, AFailingPopupDefinitionStopsTheDefinitions) {
    Host& host = make_host();
    ASSERT_EQ(send_command(host, CMD_GLOBAL_INIT).result, 0);
    // The third definition is the popup, after the preview control and Fuzziness.
    EXPECT_TRUE(add_fault(host, Fault{"add_parameter", 3, 77}));
    clear_call_log(host);
    HostInput input;
    HostOutput output;
    // The records are built by hand and sent raw so that param_count can be given a marker value
    // first. If 123 is still there afterwards, the failing command never wrote the field.
    make_records(host, NO_INSTANCE, input, output);
    output.param_count = 123;  // whatever the host had: it must stay
    int32_t result = send_raw(host, CMD_DEFINE_PARAMS, &input, &output, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(output.param_count, 123);
    // Three attempts but only two stored definitions: the failing call leaves nothing behind, and
    // neither the six remaining sliders nor the custom UI are tried after it.
    EXPECT_EQ(count_of(host, "add_parameter"), 3);
    EXPECT_EQ(count_of(host, "register_custom_ui"), 0);
    EXPECT_TRUE(custom_ui_records(host).empty());
    EXPECT_EQ(param_definitions(host).size(), 2u);
    // This failure is reported by the result alone, without the message that a failed global
    // initialisation shows.
    EXPECT_EQ(output.out_flags & OUT_SHOW_MESSAGE, 0);
    EXPECT_EQ(output.message[0], '\0');
}

TEST_F(ModuleShell, AFailingCustomUiRegistrationIsTheCommandsResult) {
    Host& host = make_host();
    ASSERT_EQ(send_command(host, CMD_GLOBAL_INIT).result, 0);
    EXPECT_TRUE(add_fault(host, Fault{"register_custom_ui", 1, 41}));
    CallOutcome o = send_command(host, CMD_DEFINE_PARAMS);
    // By this point all nine definitions have gone through and stay with the host; only the
    // command's result tells of the failure.
    EXPECT_EQ(o.result, 41);
    EXPECT_EQ(o.param_count, 10);  // set before the registration
    EXPECT_EQ(param_definitions(host).size(), 9u);
}

TEST_F(ModuleShell, InstancesInitialiseAndReleaseInBalance) {
    Host& host = make_host();
    start_effect(host);
    InstanceId a = add_instance(host, {grey_layer(64, 48)});
    InstanceId b = add_instance(host, {grey_layer(1920, 1080), {1, 4}, {1, 4}});
    for (InstanceId id : {a, b}) {
        CallOutcome o = init_instance(host, id);
        EXPECT_EQ(o.result, 0);
        EXPECT_NE(instance_handle(host, id), nullptr);
    }
    // Two instances must not share a state block, or releasing one would pull it from under the
    // other.
    EXPECT_NE(instance_handle(host, a), instance_handle(host, b));
    EXPECT_EQ(host_counts(host).locked, 0);
    // The log has not been cleared since the host was made, so this balance covers global
    // initialisation and parameter definition as well as both instances.
    EXPECT_EQ(count_of(host, "lock_handle"), count_of(host, "unlock_handle"));

    // Packing frees the state; the next render builds it again.
    CallOutcome pack = send_command(host, CMD_INSTANCE_PACK, a);
    EXPECT_EQ(pack.result, 0);
    EXPECT_EQ(instance_handle(host, a), nullptr);
    RgbaImage frame;
    // No initialisation is sent in between: the render itself has to notice the missing state and
    // rebuild it.
    EXPECT_EQ(render_frame(host, a, frame).result, 0);
    EXPECT_NE(instance_handle(host, a), nullptr);

    std::vector<CallOutcome> finish = finish_effect(host);
    // One of the two instances was packed and rebuilt by now, so the release is checked for a
    // recreated state as well as an original one.
    for (const CallOutcome& c : finish) EXPECT_EQ(c.result, 0) << c.command;
    EXPECT_TRUE(contract_faults(host).empty()) << contract_faults(host).front();
    HostCounts c = host_counts(host);
    for (const Holding& h : still_held(c)) ADD_FAILURE() << h.count << " " << h.what;
    EXPECT_EQ(c.handle_misuse + c.image_misuse + c.string_misuse + c.draw_misuse, 0);
}

// A changed layer size must rebuild the state whatever the command, even for codes the module
// otherwise ignores. The table varies width and height separately and lets the rebuild fail, to
// show which commands pass that failure on.
TEST_F(ModuleShell, ALayerSizeChangeRebuildsTheStateBeforeCommandsWithoutAHandler) {
    struct Case {
        int32_t command;
        int32_t width, height;  // the new layer size
        bool fail_rebuild;
        int32_t result;
    } cases[] = {
        {2, 65, 48, false, 0},
        {9, 64, 47, false, 0},  // a height-only change counts as well
        {16, 65, 48, true, RESULT_INIT_FAILED},
        {-1, 64, 47, true, RESULT_INIT_FAILED},
        {12, 64, 48, true, 0},                 // same size: no rebuild, so no failure
        {CMD_FRAME_PREPARE, 65, 48, true, 0},  // the rebuild's result is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        InstanceId id = started_instance();
        Host& host = *host_;
        Handle before = instance_handle(host, id);
        set_layer(host, id, {grey_layer(c.width, c.height)});
        if (c.fail_rebuild) {
            // Armed only after the instance is up, so the allocations of the setup succeed and the
            // rebuild's is the first to fail. In the same-size case it never fires.
            EXPECT_TRUE(add_fault(host, Fault{"alloc_handle", 1, 0}));
        }
        clear_call_log(host);
        CallOutcome o = send_command(host, c.command, id);
        EXPECT_EQ(o.result, c.result);
        bool resized = c.width != 64 || c.height != 48;
        // The counts hold for a failing rebuild too: the old state is freed and the allocation is
        // attempted, even though it yields nothing.
        EXPECT_EQ(count_of(host, "free_handle"), resized ? 1 : 0);  // the old state went
        EXPECT_EQ(count_of(host, "alloc_handle"), resized ? 1 : 0);
        // After a failed rebuild there is no new state to compare, so the handle is checked only
        // when the rebuild went through.
        if (resized && !c.fail_rebuild) {
            EXPECT_NE(instance_handle(host, id), before);
            EXPECT_NE(instance_handle(host, id), nullptr);
        }
    }
}

// These commands replace or drop the state themselves, so a rebuild for the new size beforehand
// would be wasted. It would show in the counts: re-initialising would allocate twice instead of
// once, and packing or releasing once instead of not at all.
TEST_F(ModuleShell, StateCommandsSkipTheSizeCheck) {
    struct Case {
        int32_t command;
        int allocations;  // 1 for the re-initialisation itself, 0 for the releases
    } cases[] = {
        {CMD_INSTANCE_REINIT, 1},
        {CMD_INSTANCE_PACK, 0},
        {CMD_INSTANCE_RELEASE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        InstanceId id = started_instance();
        Host& host = *host_;
        // Differs from the 64 x 48 of the setup in both directions, so a size check would be bound
        // to trigger.
        set_layer(host, id, {grey_layer(100, 50)});
        clear_call_log(host);
        CallOutcome o = send_command(host, c.command, id);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(count_of(host, "alloc_handle"), c.allocations);
        // Exactly one free, for the state built during setup; a second would mean that a block was
        // rebuilt only to be thrown away.
        EXPECT_EQ(count_of(host, "free_handle"), 1);
        EXPECT_TRUE(o.faults.empty()) << o.faults.front();
    }
}
