// Bad command lines: each gives one line naming the problem, a non-zero exit and no output.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

struct BadCase {
    const char* what;
    std::vector<std::string> args;  // "IN", "OUT", "COMP" stand for paths in the fixture's folder
    std::string names;              // text the error line must contain
};

class BadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, OneLineNamingTheProblemAndNoOutput) {
    TempDir dir;
    const uint8_t pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0};
    write_image(dir.path("in.png"), 2, 2, 4, OIIO::TypeDesc::UINT8, pixels,
                {{"oiio:UnassociatedAlpha", 1}});
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a == "IN"     ? dir.path("in.png")
                       : a == "OUT"  ? dir.path("out.png")
                       : a == "COMP" ? dir.path("comp.png")
                                     : a);
    const std::string before = read_file(dir.path("in.png"));

    RunResult r = run_huesift(args);

    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_NE(r.exit_code, 0);
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << lines[0];
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
    EXPECT_EQ(read_file(dir.path("in.png")), before);
}

const BadCase BAD_CASES[] = {
    {"no_command", {}, "a command is needed"},
    {"unknown_subcommand", {"frobnicate"}, "frobnicate"},
    {"unknown_option", {"key", "IN", "OUT", "--bogus"}, "--bogus"},
    {"missing_output", {"key", "IN"}, "OUTPUT"},
    {"serve_missing_input", {"serve"}, "INPUT"},
    {"serve_port_out_of_range", {"serve", "IN", "--port", "65536"}, "--port"},
    {"serve_unknown_language", {"serve", "IN", "--lang", "xx"}, "--lang: 'xx'"},
    {"serve_fps_zero", {"serve", "IN", "--fps", "0"}, "--fps: '0'"},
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
    // A repeatable option takes one value a flag.
    {"two_picks_after_one_flag", {"key", "IN", "OUT", "--pick", "1,1", "0,0"}, "0,0"},
    {"two_keyframes_after_one_flag",
     {"key", "IN", "OUT", "--keyframe", "min1@0=1", "min1@1=2"},
     "min1@1=2"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::ValuesIn(BAD_CASES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
