// The entry point's dispatch, about, global start-up and shut-down, and the compiled-in texts.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "hostsim/host.h"
#include "keying/render.h"
#include "panel/panel.h"
#include "support/case_names.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

using test_support::operator<<;

// The calls that show which handler ran.
const std::vector<std::string> MARKERS = {
    "load_string_table", "dispose_string_table", "add_parameter", "register_custom_ui",
    "alloc_handle",      "free_handle",          "create_image",  "format_text",
    "render_command",    "handle_ui_event"};

// What an instance rebuild that fails at its first image leaves in the log.
const std::string REBUILD = "free_handle alloc_handle create_image format_text";
constexpr int32_t REBUILD_FAILURE = -77;

struct DispatchCase {
    int32_t command;
    int32_t result;
    std::string calls;  // the marker calls, in order
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << "command " << c.command;
}

// A case's test name: the host's name of the command in camel case (CMD_GLOBAL_INIT gives
// GlobalInit), or the code for the codes without one.
std::string command_name(int32_t command) {
    // Codes the host can name come back with a CMD_ prefix; what follows the prefix is turned into
    // camel case, and other codes fall through to the numeric names below.
    const std::string host_name = hostsim::command_name(command);
    if (host_name.rfind("CMD_", 0) == 0) {
        std::string name;
        bool word_start = true;
        for (char c : host_name.substr(4)) {
            if (c == '_') {
                word_start = true;
                continue;
            }
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values, which a plain char may hold.
            name += word_start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            word_start = false;
        }
        return name;
    }
    if (command == INT32_MIN) return "CodeInt32Min";
    if (command == INT32_MAX) return "CodeInt32Max";
    // A test name may hold only letters, digits and underscores, so a minus sign is spelled out:
    // -1 gives CodeMinus1. The value is widened before it is negated, as the negative of INT32_MIN
    // does not fit 32 bits.
    return command < 0 ? "CodeMinus" + std::to_string(-int64_t{command})
                       : "Code" + std::to_string(command);
}

// A host with the string table loaded and a state built for the current layer size.  Any
// instance rebuild fails at its first image, so that its result is recognisable.
class Dispatch : public ::testing::Test {
  protected:
    // The fault goes in last, so that start and make_state run without it. It hits the first
    // create_image call from then on, which in these tests belongs to an instance rebuild.
    void SetUp() override {
        host_.start();
        host_.make_state(host_.input.width, host_.input.height);
        ASSERT_TRUE(add_fault(host_, {"create_image", 1, REBUILD_FAILURE}));
    }
    int32_t run(int32_t command) {
        return dispatch_command(handlers_with_stand_ins(), command, &host_.input, &host_.output,
                                params_, &output_image_, &event_);
    }

    FakeHost host_{FAKE_BEFORE_INSTANCE};
    // The entries stay null; the tests compare only the array's address.
    ParamRecord* params_[PARAM_COUNT] = {};
    ImageWorld output_image_ = {};
    UiEventInfo event_ = {};
};

// The layer keeps the size the state was built for, so a code without a handler must give 0 and
// leave no marker call.
class DispatchSameSize : public Dispatch, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchSameSize, EachCodeReachesItsHandlerOnly) {
    const DispatchCase& c = GetParam();
    EXPECT_EQ(run(c.command), c.result);
    // The sequence holds the marker calls in order, separated by spaces. A wrong handler, an extra
    // one or a changed order of calls therefore all fail this one comparison.
    EXPECT_EQ(host_.sequence(MARKERS), c.calls);
    EXPECT_EQ(host_.misuse, 0);
}

// Order matters in these strings: global init loads the table before it allocates the block, and
// global release disposes the table before it frees the block. Instance init allocates without
// freeing the state SetUp made, while reinit frees first. Both end with the rebuild's failure
// code.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DispatchSameSize,
    ::testing::Values(DispatchCase{CMD_ABOUT, 0, "format_text"},
                      DispatchCase{CMD_GLOBAL_INIT, 0, "load_string_table alloc_handle"},
                      DispatchCase{2, 0, ""},
                      DispatchCase{CMD_GLOBAL_RELEASE, 0, "dispose_string_table free_handle"},
                      DispatchCase{CMD_DEFINE_PARAMS, 0,
                                   "add_parameter add_parameter add_parameter add_parameter "
                                   "add_parameter add_parameter add_parameter add_parameter "
                                   "add_parameter register_custom_ui"},
                      DispatchCase{CMD_INSTANCE_INIT, REBUILD_FAILURE,
                                   "alloc_handle create_image format_text"},
                      DispatchCase{CMD_INSTANCE_REINIT, REBUILD_FAILURE, REBUILD},
                      DispatchCase{CMD_INSTANCE_PACK, 0, "free_handle"},
                      DispatchCase{CMD_INSTANCE_RELEASE, 0, "free_handle"}, DispatchCase{9, 0, ""},
                      DispatchCase{CMD_FRAME_PREPARE, 0, ""},
                      DispatchCase{CMD_RENDER, FAKE_RENDER_RESULT, "render_command"},
                      DispatchCase{12, 0, ""}, DispatchCase{13, 0, ""}, DispatchCase{14, 0, ""},
                      DispatchCase{CMD_UI_EVENT, FAKE_UI_EVENT_RESULT, "handle_ui_event"},
                      DispatchCase{16, 0, ""}, DispatchCase{-1, 0, ""},
                      DispatchCase{INT32_MIN, 0, ""}, DispatchCase{INT32_MAX, 0, ""}),
    [](const auto& info) { return command_name(info.param.command); });

// The stand-ins take the places of the module's own handlers, which the table main routes
// through must hold.
TEST(CommandTable, HoldsTheModulesHandlers) {
    EXPECT_EQ(COMMAND_HANDLERS.about, &about);
    EXPECT_EQ(COMMAND_HANDLERS.global_init, &global_init);
    EXPECT_EQ(COMMAND_HANDLERS.global_release, &global_release);
    EXPECT_EQ(COMMAND_HANDLERS.define_params, &define_params);
    EXPECT_EQ(COMMAND_HANDLERS.init_instance, &init_instance);
    EXPECT_EQ(COMMAND_HANDLERS.reinit_instance, &reinit_instance);
    EXPECT_EQ(COMMAND_HANDLERS.release_instance, &release_instance);
    EXPECT_EQ(COMMAND_HANDLERS.render, &render_command);
    EXPECT_EQ(COMMAND_HANDLERS.ui_event, &handle_ui_event);
}

TEST_F(Dispatch, RenderAndUiEventGetTheirArguments) {
    ASSERT_EQ(run(CMD_RENDER), FAKE_RENDER_RESULT);
    ASSERT_EQ(run(CMD_UI_EVENT), FAKE_UI_EVENT_RESULT);
    // The count is asserted before the records are used, since index 1 is read below and would lie
    // outside a shorter list.
    ASSERT_EQ(host_.handler_calls.size(), 2u);
    for (const HandlerCall& call : host_.handler_calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.input, &host_.input);
        EXPECT_EQ(call.output, &host_.output);
        EXPECT_EQ(call.params, params_);
        EXPECT_EQ(call.output_image, &output_image_);
    }
    // Calls are recorded in the order they were made, so index 1 is the UI event. Only that
    // handler is checked for the event pointer.
    EXPECT_EQ(host_.handler_calls[1].extra, &event_);
}

TEST_F(Dispatch, PackAndReleaseLeaveNoState) {
    for (const int32_t command : {CMD_INSTANCE_PACK, CMD_INSTANCE_RELEASE}) {
        SCOPED_TRACE(command);
        // The first pass uses the state from SetUp. Packing has freed it by the second pass, so
        // release needs a new one, or it would have nothing to free.
        if (host_.input.instance_handle == nullptr) {
            host_.make_state(host_.input.width, host_.input.height);
        }
        EXPECT_EQ(run(command), 0);
        // Both copies of the handle must be cleared: one left in the input would point a later
        // command at a freed block.
        EXPECT_EQ(host_.input.instance_handle, nullptr);
        EXPECT_EQ(host_.output.instance_handle, nullptr);
    }
    EXPECT_EQ(host_.handles_alive(), 1);  // the global block only
    EXPECT_EQ(host_.misuse, 0);
}

TEST_F(Dispatch, NoStateMeansNoSizeCheck) {
    host_.input.instance_handle = nullptr;
    // The width no longer matches the 640 the state was built for. With no state there is nothing
    // to compare it with, so the result is 0 instead of the rebuild's -77.
    host_.input.width = 1234;
    EXPECT_EQ(run(CMD_FRAME_PREPARE), 0);
    EXPECT_EQ(run(13), 0);
    EXPECT_EQ(host_.sequence(MARKERS), "");
}

// ---- the layer changed size since the state was built -------------------------------------

struct ResizeCase {
    int32_t command;
    int32_t result;
    std::string calls;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << "command " << c.command;
}

// The bool chooses the dimension that grows: true makes the layer one pixel wider, false one pixel
// taller.
class DispatchResized : public Dispatch,
                        public ::testing::WithParamInterface<std::tuple<ResizeCase, bool>> {};

TEST_P(DispatchResized, RebuildsFirstExceptForTheStateCommands) {
    // A single pixel in either direction must be enough, 640 to 641 or 480 to 481, so that a check
    // of only one dimension, or one with a tolerance, fails.
    const auto& [c, width_changes] = GetParam();
    (width_changes ? host_.input.width : host_.input.height) += 1;
    EXPECT_EQ(run(c.command), c.result);
    EXPECT_EQ(host_.sequence(MARKERS), c.calls);
    EXPECT_EQ(host_.misuse, 0);
}

// Fourteen commands times two dimensions give 28 tests. For about, the rebuild's own format_text
// is followed by a second one from the handler. If reinit also went through the size check, its
// log would show the rebuild sequence twice.
INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchResized,
    ::testing::Combine(
        ::testing::Values(
            // No handler: the rebuild's result reaches the host.
            ResizeCase{2, REBUILD_FAILURE, REBUILD}, ResizeCase{9, REBUILD_FAILURE, REBUILD},
            ResizeCase{12, REBUILD_FAILURE, REBUILD}, ResizeCase{13, REBUILD_FAILURE, REBUILD},
            ResizeCase{14, REBUILD_FAILURE, REBUILD}, ResizeCase{16, REBUILD_FAILURE, REBUILD},
            ResizeCase{-1, REBUILD_FAILURE, REBUILD},
            // A handler runs after the rebuild, and its result is the one that counts.
            ResizeCase{CMD_FRAME_PREPARE, 0, REBUILD},
            ResizeCase{CMD_ABOUT, 0, REBUILD + " format_text"},
            ResizeCase{CMD_RENDER, FAKE_RENDER_RESULT, REBUILD + " render_command"},
            ResizeCase{CMD_UI_EVENT, FAKE_UI_EVENT_RESULT, REBUILD + " handle_ui_event"},
            // The state commands never check the size.
            ResizeCase{CMD_INSTANCE_REINIT, REBUILD_FAILURE, REBUILD},
            ResizeCase{CMD_INSTANCE_PACK, 0, "free_handle"},
            ResizeCase{CMD_INSTANCE_RELEASE, 0, "free_handle"}),
        ::testing::Bool()),
    [](const auto& info) {
        // Both dimensions run the same command, so the suffix keeps the test names unique, as the
        // framework requires: About_WiderLayer and About_TallerLayer.
        return command_name(std::get<0>(info.param).command) +
               (std::get<1>(info.param) ? "_WiderLayer" : "_TallerLayer");
    });

TEST_F(Dispatch, RenderSeesTheRebuiltState) {
    // The height goes from 480 to 496, so the rebuild runs and fails. Render must still be called,
    // and its own result returned.
    host_.input.height += 16;
    ASSERT_EQ(run(CMD_RENDER), FAKE_RENDER_RESULT);
    ASSERT_EQ(host_.handler_calls.size(), 1u);
    const Handle handle = host_.handler_calls[0].instance_handle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, host_.output.instance_handle);
    // The new state, which failed before it recorded a layer size; the old one had 640 x 480.
    EXPECT_EQ(reinterpret_cast<InstanceState*>(*handle)->layer_width, 0);
    EXPECT_EQ(host_.handles_alive(), 2);  // the global block and the new state
}

// ---- about -------------------------------------------------------------------------------

struct AboutCase {
    const char* name;
    const char* text0;  // the loaded table's text 0, or null for the default
    // Only the start is compared, because the compiled-in text goes on after its first line.
    const char* expected_start;
};

class About : public ::testing::TestWithParam<AboutCase> {};

TEST_P(About, FormatsTextZeroWithTheVersion) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    if (GetParam().text0 != nullptr) host.translated[TEXT_ABOUT] = GetParam().text0;
    host.start();
    // A flag set beforehand shows whether about writes the flags at all; it must come through
    // unchanged.
    host.output.out_flags = 0x40;
    EXPECT_EQ(effect_main(CMD_ABOUT, &host.input, &host.output, nullptr, nullptr, nullptr), 0);
    // One format call is expected for the refused texts too, so an unsuitable text has to be
    // rejected before it reaches the formatter, not after a failed attempt.
    ASSERT_EQ(host.format_args.size(), 1u);
    EXPECT_EQ(host.format_args[0], (std::vector<int32_t>{1, 13}));
    // rfind with position 0 looks for a match at the very start only, so a result of 0 means that
    // the message begins with the expected text.
    EXPECT_EQ(std::string(host.output.message).rfind(GetParam().expected_start, 0), 0u)
        << host.output.message;
    EXPECT_EQ(host.output.out_flags, 0x40);  // no flag of its own
    EXPECT_EQ(host.misuse, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, About,
    ::testing::Values(AboutCase{"Default", nullptr, "Huesift 1.13#{cr}"},
                      AboutCase{"Translated", "Huesift %ld.%ld\rFarbbereich", "Huesift 1.13\r"},
                      // A table text that would read arguments that are not there, or
                      // overrun the message buffer, gives way to the compiled-in text.
                      AboutCase{"UnknownFormat", "Huesift %s %ld.%ld", "Huesift 1.13#{cr}"},
                      AboutCase{"ThreeArguments", "%ld.%ld.%ld", "Huesift 1.13#{cr}"}),
    test_support::CaseName());

TEST(AboutLongText, TooLongForTheMessageBufferFallsBack) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    // The text has no format directives, so only its length can rule it out. HOST_MESSAGE_SIZE
    // characters are the shortest text that does not fit, as the terminating zero needs one more
    // byte.
    host.translated[TEXT_ABOUT] = std::string(HOST_MESSAGE_SIZE, 'x');
    host.start();
    about(&host.input, &host.output);
    EXPECT_EQ(std::string(host.output.message).rfind("Huesift 1.13", 0), 0u);
    EXPECT_EQ(host.misuse, 0);
}

// ---- global start-up and shut-down ---------------------------------------------------------

TEST(GlobalInit, LoadsTheTableAndReportsVersionAndFlags) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    // Leftover flags tell setting from ORing: ORed into 0x7, the flags would end as 0x8007 instead
    // of 0x8001.
    host.output.out_flags = 0x7;
    ASSERT_EQ(global_init(&host.input, &host.output), 0);
    ASSERT_EQ(host.load_ids, std::vector<int32_t>{STRING_TABLE_ID});
    // The loader is handed a variable that already holds the compiled-in descriptor. The block
    // must end up keeping what the loader put there, which the token check below confirms.
    EXPECT_EQ(host.load_variables[0], &default_string_table);
    ASSERT_NE(host.output.global_handle, nullptr);
    EXPECT_EQ(host.input.global_handle, host.output.global_handle);
    EXPECT_EQ(reinterpret_cast<GlobalState*>(*host.output.global_handle)->string_table,
              host.loaded_token());
    // The number is written out beside the constant, so a changed PLUGIN_VERSION fails here
    // instead of passing against itself. The flags below are checked in the same way.
    EXPECT_EQ(host.output.version, 951809);
    EXPECT_EQ(host.output.version, PLUGIN_VERSION);
    EXPECT_EQ(host.output.out_flags, 0x8001);  // set, not ORed
    EXPECT_EQ(host.output.out_flags, GLOBAL_OUT_FLAGS);
    // No text is copied on success; the message belongs to the failure path.
    EXPECT_EQ(host.count("copy_text"), 0);
}

// One way for start-up to fail: the host call that fails and its code, and what the host must then
// see.
struct GlobalInitFailure {
    const char* name;
    const char* failing_call;
    int32_t code;
    // Whether the failed loader sets the caller's variable to null. This decides the number of
    // disposals, as a null variable leaves nothing to dispose.
    bool loader_clears_variable;
    // A loader's code is passed on as it is (-33 stays -33), while a failed allocation is reported
    // as RESULT_OUT_OF_MEMORY whatever the fault's code was.
    int32_t result;
    int disposals;
};

class GlobalInitFails : public ::testing::TestWithParam<GlobalInitFailure> {};

TEST_P(GlobalInitFails, ShowsTheMessageAndWritesNoVersion) {
    const GlobalInitFailure& c = GetParam();
    FakeHost host(FAKE_BEFORE_INSTANCE);
    ASSERT_TRUE(add_fault(host, {c.failing_call, 1, c.code}));
    host.clear_variable_on_failed_load = c.loader_clears_variable;
    // Marker values: the version must survive a failed start untouched, and the old flag 0x2 must
    // still be there beside the new one, since the failure path ORs where the successful one sets.
    host.output.version = 0x5A5A;
    host.output.out_flags = 0x2;

    EXPECT_EQ(effect_main(CMD_GLOBAL_INIT, &host.input, &host.output, nullptr, nullptr, nullptr),
              c.result);
    EXPECT_EQ(host.output.out_flags, 0x2 | OUT_SHOW_MESSAGE);
    EXPECT_STREQ(host.output.message, "Huesift could not be initialized.");
    EXPECT_EQ(host.output.version, 0x5A5A);
    EXPECT_EQ(host.output.global_handle, nullptr);
    EXPECT_EQ(host.input.global_handle, nullptr);
    // The disposal count is checked apart from the tables alive, because after a failed load no
    // table is alive whether or not the descriptor was disposed.
    EXPECT_EQ(host.count("dispose_string_table"), c.disposals);
    EXPECT_EQ(host.string_tables_alive, 0);
    EXPECT_EQ(host.handles_alive(), 0);
    EXPECT_EQ(host.misuse, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, GlobalInitFails,
    ::testing::Values(
        // The table loaded, but there is no block to keep it in: it is given back.
        GlobalInitFailure{"NoGlobalBlock", "alloc_handle", -1, false, RESULT_OUT_OF_MEMORY, 1},
        // The loader failed and left the descriptor in the variable: disposed all the same.
        GlobalInitFailure{"LoadFailsKeepingVariable", "load_string_table", -33, false, -33, 1},
        GlobalInitFailure{"LoadFailsClearingVariable", "load_string_table", -33, true, -33, 0}),
    test_support::CaseName());

TEST(GlobalRelease, GivesBackTheTableAndTheBlock) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    host.start();
    const Handle handle = host.input.global_handle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(effect_main(CMD_GLOBAL_RELEASE, &host.input, &host.output, nullptr, nullptr, nullptr),
              0);
    // A single disposal with the loaded token: neither the compiled-in descriptor nor a second
    // call may appear in the list.
    EXPECT_EQ(host.dispose_variables, std::vector<const void*>{host.loaded_token()});
    EXPECT_EQ(host.string_tables_alive, 0);
    // The first word of each block is noted as it is freed. A single 0 means one block was freed
    // and its word had been cleared before that.
    EXPECT_EQ(host.freed_first_words, std::vector<uint64_t>{0});  // the word was cleared
    EXPECT_EQ(host.handles_alive(), 0);
    EXPECT_EQ(host.input.global_handle, nullptr);
    EXPECT_EQ(host.output.global_handle, nullptr);
    EXPECT_EQ(host.misuse, 0);
}

TEST(GlobalRelease, WithoutGlobalsDoesNothing) {
    // start() is not called here, so there is no global block. Release must accept that and return
    // 0 without touching the host.
    FakeHost host(FAKE_BEFORE_INSTANCE);
    EXPECT_EQ(global_release(&host.input, &host.output), 0);
    EXPECT_EQ(host.sequence(MARKERS), "");
    EXPECT_EQ(host.misuse, 0);
}

// ---- the compiled-in texts -----------------------------------------------------------------

TEST(DefaultStrings, DescriptorHasTheHostsForm) {
    const StringTableDescriptor& table = default_string_table;
    EXPECT_STREQ(table.tag, "FX");
    ASSERT_EQ(table.count, 13);
    EXPECT_EQ(table.reserved, 0);
    // Twelve texts fill entries 0 to 11, and the thirteenth closes the table. It has a null text
    // and -1 in the first two reserved fields, where the text entries have 0.
    const StringEntry& end = table.entries[12];
    EXPECT_EQ(end.text, nullptr);
    EXPECT_EQ(end.reserved1, -1);
    EXPECT_EQ(end.reserved2, -1);
    EXPECT_EQ(end.reserved3, 0);

    // Text 0 is null here because it is matched by its parts below instead of word for word.
    const char* const defaults[TEXT_COUNT] = {
        nullptr,         "Preview",       "Fuzziness",     "Color Space",
        "Min (L, Y, R)", "Max (L, Y, R)", "Min (a, U, G)", "Max (a, U, G)",
        "Min (b, V, B)", "Max (b, V, B)", "Lab|YUV|RGB",   "Not enough memory to execute Huesift."};
    for (int index = 0; index < TEXT_COUNT; ++index) {
        SCOPED_TRACE(index);
        const StringEntry& entry = table.entries[index];
        EXPECT_EQ(entry.reserved1, 0);
        EXPECT_EQ(entry.reserved2, 0);
        EXPECT_EQ(entry.reserved3, 0);
        char key[32];
        // Each key carries its own index, $$$/KQ/Huesift/LStr/0002= for entry 2, so two swapped
        // entries fail even if their values were right. A key takes 25 characters and fits the
        // buffer with its terminating zero.
        std::snprintf(key, sizeof key, "$$$/KQ/Huesift/LStr/%04d=", index);
        const std::string text = entry.text;
        // This has to be an assertion that stops the test: with a shorter text, the substr below
        // would start past the end and throw.
        ASSERT_EQ(text.rfind(key, 0), 0u) << text;
        const std::string value = text.substr(std::strlen(key));
        if (defaults[index] != nullptr) {
            EXPECT_EQ(value, defaults[index]);
        } else {
            EXPECT_EQ(value.rfind("Huesift %ld.%ld#{cr}", 0), 0u) << value;
            EXPECT_NE(value.find("#{cr}#{copy} "), std::string::npos) << value;
            // Strictly less leaves room for the terminating zero. Putting in the version only
            // shortens the text, as the seven characters of %ld.%ld become the four of 1.13.
            EXPECT_LT(value.size(), static_cast<size_t>(HOST_MESSAGE_SIZE));
        }
    }
}

TEST(GetText, WithoutATableFallsBackToTheDefaults) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    // The returned text starts after the key's equals sign, so a caller never sees the $$$/ prefix
    // that the table entry holds.
    EXPECT_STREQ(get_text(&host.input, TEXT_FUZZINESS), "Fuzziness");
    EXPECT_STREQ(get_text(&host.input, TEXT_OUT_OF_MEMORY),
                 "Not enough memory to execute Huesift.");
    // Without a table the host is not asked for a string at all; the answer comes straight from
    // the compiled-in entries.
    EXPECT_EQ(host.count("get_string"), 0);
}

}  // namespace
