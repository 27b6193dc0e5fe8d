// Bad command lines: each gives one line naming the problem, a non-zero exit and no output.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// One row of the table, filled by position, so the order of the fields matters to every brace list
// below. A row that stops after the third field takes the defaults of the other two: no settings
// file, and any failing exit code.
struct BadCase {
    const char* what;
    // "IN", "OUT", "COMP" and "SETTINGS" stand for paths in the fixture's folder.
    std::vector<std::string> args;
    // Searched for as a plain, case-sensitive substring. The path words of args are not replaced
    // here, so a file in the fixture's folder can only be matched by the end of its path, as in
    // "s.json: ". An empty text would be found in any line and check nothing.
    std::string names;  // text the error line must contain
    // The "parameters" of the settings file at SETTINGS, when there is one.
    std::string settings = "";
    int exit_code = 0;  // 0: any failure
};

// The fixture's folder: a 2 x 2 input, and the settings file when the case has one.
struct ArgumentsFolder {
    TempDir dir;
    // The names the folder should hold after a refused run. The constructor adds to it whatever
    // else it writes, so the test can compare it with the folder's real entries.
    std::vector<std::string> files = {"in.png"};

    explicit ArgumentsFolder(const std::string& settings) {
        // Four RGBA pixels: opaque red, opaque green, blue at alpha 128, and 9, 9, 9 at alpha 0.
        const uint8_t pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0};
        // The attribute marks the colour as not multiplied by alpha. Without it the last pixel
        // would make no sense, as a colour multiplied by alpha 0 is 0 and not 9.
        write_image(dir.path("in.png"), 2, 2, 4, OIIO::TypeDesc::UINT8, pixels,
                    {{"oiio:UnassociatedAlpha", 1}});
        // With no parameters there is no s.json, though args() would still turn "SETTINGS" into
        // its path. A row that uses the word therefore has to give its parameters too.
        if (settings.empty()) return;
        // The parameters are pasted in as raw JSON and the last brace closes the outer object.
        // Nothing checks them here, so a row can give the wrong kind of value: "[]" makes a
        // well-formed file whose "parameters" is an array.
        write_file(dir.path("s.json"), R"({"format": "huesift-settings", "version": 1,
            "module": {"name": "Huesift", "version": "1.0"}, "parameters": )" +
                                           settings + "}");
        // The test compares this list as a whole with the folder's entries, so position counts as
        // well as name. "s.json" sorts after "in.png", and appending it keeps the list in name
        // order.
        files.push_back("s.json");
    }
    std::vector<std::string> args(const std::vector<std::string>& given) const {
        std::vector<std::string> args;
        // Only an argument that is exactly one of the four words is replaced; all others pass
        // through as they are. A path joined to its option, such as "--composite=COMP", would
        // reach the program with the word itself, so the rows give paths as arguments of their
        // own.
        for (const std::string& a : given)
            args.push_back(a == "IN"         ? dir.path("in.png")
                           : a == "OUT"      ? dir.path("out.png")
                           : a == "COMP"     ? dir.path("comp.png")
                           : a == "SETTINGS" ? dir.path("s.json")
                                             : a);
        return args;
    }
};

// Empty, as it only ties the suite to its row type. Each test builds its ArgumentsFolder in its
// body, where the row's settings are at hand.
class BadArguments : public ::testing::TestWithParam<BadCase> {};

// Runs one row in a fresh folder, then looks at how the program ended, what it wrote to its error
// stream and what it left on disk. The checks are EXPECTs where the later ones still mean
// something after a failure, so one run can report several faults.
TEST_P(BadArguments, OneLineNamingTheProblemAndNoOutput) {
    ArgumentsFolder folder(GetParam().settings);
    const std::string before = read_file(folder.dir.path("in.png"));

    RunResult r = run_huesift(folder.args(GetParam().args));

    // Checked apart from the exit code, so that a crash is not taken for a refusal.
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_NE(r.exit_code, 0);
    // A row's 0 asks for no particular code, and the check above already demands a failure. The
    // rows made by refused_settings and refused_value ask for 2 and get the exact comparison.
    if (GetParam().exit_code != 0) {
        EXPECT_EQ(r.exit_code, GetParam().exit_code);
    }
    std::vector<std::string> lines = lines_of(r.err);
    // An ASSERT, since the next check reads lines[0], which does not exist when the program
    // printed nothing.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << lines[0];
    // Catches an out.png or comp.png begun before the refusal, and any other file left in the
    // folder.
    EXPECT_EQ(folder.dir.entries(), folder.files);
    // The listing above compares names only, so an input overwritten in place would pass it;
    // comparing the bytes does not let that through.
    EXPECT_EQ(read_file(folder.dir.path("in.png")), before);
}

// A run with a settings file of these "parameters", refused with exit 2 and a line naming the
// file and the field.
BadCase refused_settings(const char* what, const std::string& parameters,
                         const std::string& names) {
    // The "s.json: " put before the text makes the line name the file as well as the field: "min1
    // 30.5 is not a whole number" is looked for as "s.json: min1 30.5 is not a whole number".
    return {
        what, {"key", "IN", "OUT", "--settings", "SETTINGS"}, "s.json: " + names, parameters, 2};
}
// A run with these options, refused with exit 2.
BadCase refused_value(const char* what, std::vector<std::string> options,
                      const std::string& names) {
    // The options come by value, so this changes only the function's own copy. {"--key-colour",
    // ""} becomes key IN OUT --key-colour and an empty argument, which stays an argument of its
    // own.
    options.insert(options.begin(), {"key", "IN", "OUT"});
    return {what, options, names, "", 2};
}

// Several values are chosen to tell one mistake from another. 4294967296 is 2 to the power 32: cut
// to 32 bits it would be 0, inside 0..255, and wrongly taken. A settings "value" of 30.5 is
// refused for not being whole, but a keyframe of 255.25 only for its range, as fractional
// keyframes are allowed. "add@5,1" misses a layer whose columns are 0 and 1. "--fuzziness=-1" is
// one argument, so the -1 cannot be read as an option.
const BadCase BAD_CASES[] = {
    {"no_command", {}, "a command is needed"},
    {"unknown_subcommand", {"frobnicate"}, "frobnicate"},
    {"unknown_option", {"key", "IN", "OUT", "--bogus"}, "--bogus"},
    {"missing_output", {"key", "IN"}, "OUTPUT"},
    {"serve_missing_input", {"serve"}, "INPUT"},
    {"serve_port_out_of_range", {"serve", "IN", "--port", "65536"}, "--port"},
    {"serve_unknown_language", {"serve", "IN", "--lang", "xx"}, "--lang: 'xx'"},
    {"serve_fps_zero", {"serve", "IN", "--fps", "0"}, "--fps: '0'"},
    {"serve_cache_too_small", {"serve", "IN", "--cache", "8"}, "--cache"},
    {"fuzziness_above",
     {"key", "IN", "OUT", "--fuzziness", "201"},
     "--fuzziness 201 is outside the accepted range 0..200"},
    {"fuzziness_below",
     {"key", "IN", "OUT", "--fuzziness=-1"},
     "--fuzziness -1 is outside the accepted range 0..200"},
    {"fuzziness_not_a_number",
     {"key", "IN", "OUT", "--fuzziness", "12x"},
     "--fuzziness: '12x' is not a whole number"},
    {"fuzziness_huge", {"key", "IN", "OUT", "--fuzziness", "99999999999"}, "--fuzziness"},
    {"min1_above",
     {"key", "IN", "OUT", "--min1", "256"},
     "--min1 256 is outside the accepted range 0..255"},
    {"max3_below",
     {"key", "IN", "OUT", "--max3=-1"},
     "--max3 -1 is outside the accepted range 0..255"},
    {"max2_empty", {"key", "IN", "OUT", "--max2="}, "--max2"},
    {"space_unknown", {"key", "IN", "OUT", "--space", "hsv"}, "--space: 'hsv'"},
    {"downsample_zero", {"key", "IN", "OUT", "--downsample", "0"}, "greater than 0"},
    {"downsample_above_one", {"key", "IN", "OUT", "--downsample", "3/2"}, "at most 1"},
    {"downsample_zero_denominator",
     {"key", "IN", "OUT", "--downsample", "1/0"},
     "zero denominator"},
    {"downsample_words", {"key", "IN", "OUT", "--downsample", "half"}, "'half'"},
    {"downsample_bad_second", {"key", "IN", "OUT", "--downsample", "1/2,x"}, "'x'"},
    {"background_word",
     {"key", "IN", "OUT", "--composite", "COMP", "--background", "red"},
     "--background: 'red'"},
    {"background_short",
     {"key", "IN", "OUT", "--composite", "COMP", "--background", "12345"},
     "--background: '12345'"},
    {"background_without_composite",
     {"key", "IN", "OUT", "--background", "checker"},
     "--composite"},
    {"language_unknown", {"key", "IN", "OUT", "--lang", "xx"}, "--lang: 'xx'"},
    {"info_language_unknown", {"info", "--lang", "klingon"}, "--lang: 'klingon'"},
    {"view_unknown", {"key", "IN", "OUT", "--view", "side"}, "--view: 'side'"},
    {"pick_tool_unknown", {"key", "IN", "OUT", "--pick", "smudge@1,1"}, "'smudge'"},
    {"pick_no_comma", {"key", "IN", "OUT", "--pick", "5"}, "--pick: '5'"},
    {"pick_negative", {"key", "IN", "OUT", "--pick", "-1,0"}, "--pick"},
    {"pick_outside_layer",
     {"key", "IN", "OUT", "--pick", "add@5,1"},
     "--pick add@5,1 lies outside the layer (2 x 2)"},
    {"keyframe_out_of_range",
     {"key", "IN", "OUT", "--keyframe", "min1@0=300"},
     "--keyframe min1 300 is outside the accepted range 0..255"},
    {"drag_no_tool", {"key", "IN", "OUT", "--drag", "1,1:2,2"}, "--drag: '1,1:2,2'"},
    {"time_not_seconds", {"key", "IN", "OUT", "--time", "soon"}, "--time: 'soon'"},
    {"frames_empty", {"key", "IN", "OUT", "--frames", ""}, "--frames: '' names no frames"},
    {"keyframe_unknown_name", {"key", "IN", "OUT", "--keyframe", "hue@0=1"}, "'hue@0=1'"},
    {"keyframe_no_value", {"key", "IN", "OUT", "--keyframe", "min1@0"}, "'min1@0'"},
    {"module_missing",
     {"key", "IN", "OUT", "--module", "/nonexistent/Huesift.kqx"},
     "cannot load the module '/nonexistent/Huesift.kqx'"},
    {"module_not_a_module", {"key", "IN", "OUT", "--module", "IN"}, "cannot load the module"},
    {"info_module_missing", {"info", "/nonexistent/Huesift.kqx"}, "cannot load the module"},
    {"output_format_unknown",
     {"key", "IN", "-", "--output-format", "nope"},
     "--output-format: 'nope' is not an image format OpenImageIO writes"},
    {"input_format_unknown",
     {"key", "IN", "OUT", "--input-format", "nope"},
     "--input-format: 'nope' is not an image format OpenImageIO reads"},
    // Values checked as given against the parameter's range, whichever way they come, never
    // narrowed to 32 bits first.
    refused_settings("settings_value_huge", R"({"min1": {"value": 1e308}})",
                     "min1 1e+308 is outside the accepted range 0..255"),
    refused_settings("settings_value_huge_negative", R"({"fuzziness": {"value": -1e300}})",
                     "fuzziness -1e+300 is outside the accepted range 0..200"),
    refused_settings("settings_value_past_32_bits", R"({"max2": {"value": 4294967296}})",
                     "max2 4294967296 is outside the accepted range 0..255"),
    refused_settings("settings_value_above", R"({"max3": {"value": 256}})",
                     "max3 256 is outside the accepted range 0..255"),
    refused_settings("settings_space_choice_past", R"({"color_space": {"value": 4}})",
                     "color_space 4 is outside the accepted range 1..3"),
    refused_settings("settings_value_fraction", R"({"min1": {"value": 30.5}})",
                     "min1 30.5 is not a whole number"),
    refused_settings(
        "settings_keyframe_huge",
        R"({"min1": {"value": 1, "keyframes": [{"time": 0, "value": 1}, {"time": 1, "value": 1e300}]}})",
        "min1 1e+300 is outside the accepted range 0..255"),
    refused_settings("settings_keyframe_just_above",
                     R"({"max1": {"value": 1, "keyframes": [{"time": 0, "value": 255.25}]}})",
                     "max1 255.25 is outside the accepted range 0..255"),
    refused_settings("settings_keyframe_just_below",
                     R"({"min3": {"value": 1, "keyframes": [{"time": 0, "value": -0.25}]}})",
                     "min3 -0.25 is outside the accepted range 0..255"),
    refused_value("keyframe_huge", {"--keyframe", "min1@0=1e300"},
                  "--keyframe: '1e300' is not a whole number"),
    refused_value("keyframe_past_32_bits", {"--keyframe", "min1@0=4294967296"},
                  "--keyframe min1 4294967296 is outside the accepted range 0..255"),
    refused_value("keyframe_past_32_bits_in_a_shot",
                  {"--frames", "1", "--keyframe", "max1@2f=-4294967296"},
                  "--keyframe max1 -4294967296 is outside the accepted range 0..255"),
    refused_value("keyframe_below", {"--keyframe", "fuzziness@1=-1"},
                  "--keyframe fuzziness -1 is outside the accepted range 0..200"),
    // --key-colour takes a colour and nothing else: not nothing, and not --background's words.
    refused_value("key_colour_empty", {"--key-colour", ""},
                  "--key-colour: '' is not a colour RRGGBB"),
    refused_value("key_colour_checker", {"--key-colour", "checker"},
                  "--key-colour: 'checker' is not a colour RRGGBB"),
    refused_value("key_colour_short", {"--key-colour", "#0F0"},
                  "--key-colour: '#0F0' is not a colour RRGGBB"),
    refused_value("key_colour_not_hex", {"--key-colour", "00GG00"},
                  "--key-colour: '00GG00' is not a colour RRGGBB"),
    // The settings file stands in for options: one that cannot be read or is not one is a
    // usage error, as a bad option is.
    refused_value("settings_missing", {"--settings", "/nonexistent/s.json"},
                  "cannot read settings '/nonexistent/s.json': No such file or directory"),
    {"settings_not_a_settings_file",
     {"key", "IN", "OUT", "--settings", "SETTINGS"},
     "s.json': parameters is not an object",
     "[]",
     2},
    // --start-frame numbers a video's frames, which a still's and a sequence's are not.
    refused_value("start_frame_for_a_still", {"--start-frame", "1001"},
                  "--start-frame numbers a video's frames; INPUT"),
    refused_value("start_frame_words", {"--start-frame", "first"},
                  "--start-frame: 'first' is not a whole number"),
    refused_value("start_frame_past_the_numbers", {"--start-frame", "1000000000"},
                  "--start-frame 1000000000: frame numbers are"),
    // A repeatable option takes one value a flag.
    {"two_picks_after_one_flag", {"key", "IN", "OUT", "--pick", "1,1", "0,0"}, "0,0"},
    {"two_keyframes_after_one_flag",
     {"key", "IN", "OUT", "--keyframe", "min1@0=1", "min1@1=2"},
     "min1@1=2"},
};

// GoogleTest needs the generated names to be unique within the suite and made of letters, digits
// and underscores, so a new row's label should keep to that.
INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::ValuesIn(BAD_CASES),
                         test_support::CaseName());

// The neighbours of the values refused above are taken: the ends of each range, a fractional
// keyframe inside it, a colour with and without its '#'.
struct GoodCase {
    // There is no expected text or exit code in this row type, as success is the one outcome its
    // test accepts.
    const char* what;
    std::vector<std::string> args;
    std::string settings = "";
};

class GoodNeighbours : public ::testing::TestWithParam<GoodCase> {};

// Guards against checks that are too strict: a program that refused everything would pass the
// table above, but not this one.
TEST_P(GoodNeighbours, AreKeyed) {
    ArgumentsFolder folder(GetParam().settings);
    RunResult r = run_huesift(folder.args(GetParam().args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Exit code 0 alone would not show that anything was written. The image's content is not
    // looked at here.
    EXPECT_TRUE(file_exists(folder.dir.path("out.png")));
}

// 200, 0, 255 and 3 sit exactly on the ends of their ranges, so a comparison that left out the end
// would fail here. 255.0 counts as whole despite its decimal point, and the keyframe 254.75 is the
// accepted counterpart of the refused 255.25.
const GoodCase GOOD_CASES[] = {
    {"settings_range_ends",
     {"key", "IN", "OUT", "--settings", "SETTINGS"},
     R"({"fuzziness": {"value": 200}, "min1": {"value": 0}, "max1": {"value": 255},
         "color_space": {"value": 3}, "max2": {"value": 255.0}})"},
    {"settings_keyframes_inside",
     {"key", "IN", "OUT", "--settings", "SETTINGS"},
     R"({"max1": {"value": 1, "keyframes": [{"time": 0, "value": 255}, {"time": 1, "value": 0},
         {"time": 2, "value": 254.75}]}})"},
    {"keyframe_range_end", {"key", "IN", "OUT", "--keyframe", "fuzziness@1=200"}},
    {"key_colour", {"key", "IN", "OUT", "--key-colour", "00ff00"}},
    {"key_colour_hash", {"key", "IN", "OUT", "--key-colour", "#00FF00"}},
};

// The prefix "Table" can be used again because the suite's name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Table, GoodNeighbours, ::testing::ValuesIn(GOOD_CASES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
