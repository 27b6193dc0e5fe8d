// What the program says besides errors: the warnings of a run that did something other than
// what was likely meant, the help, the version.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// Four pixels: red, green, half-transparent blue, clear dark grey.
void write_four_pixels(const std::string& path) {
    const uint8_t pixels[4 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0};
    write_image(path, 2, 2, 4, OIIO::TypeDesc::UINT8, pixels, {{"oiio:UnassociatedAlpha", 1}});
}

void write_clear_pixels(const std::string& path) {
    const uint8_t pixels[4 * 4] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0};
    write_image(path, 2, 2, 4, OIIO::TypeDesc::UINT8, pixels, {{"oiio:UnassociatedAlpha", 1}});
}

struct WarningCase {
    const char* what;
    bool clear_input;               // every pixel transparent
    std::vector<std::string> args;  // after INPUT OUTPUT
    std::string warning;            // what the one warning line must say
};

class Warnings : public ::testing::TestWithParam<WarningCase> {};

// The run still succeeds: one warning line on stderr, the output written, exit 0.
TEST_P(Warnings, OneLineAndTheRunStillSucceeds) {
    const WarningCase& c = GetParam();
    TempDir dir;
    if (c.clear_input)
        write_clear_pixels(dir.path("in.png"));
    else
        write_four_pixels(dir.path("in.png"));
    std::vector<std::string> args = {"key", dir.path("in.png"), dir.path("out.png")};
    args.insert(args.end(), c.args.begin(), c.args.end());

    RunResult r = run_huesift(args);

    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("huesift: warning: ", 0), 0u) << lines[0];
    EXPECT_TRUE(contains(lines[0], c.warning)) << lines[0];
    EXPECT_TRUE(file_exists(dir.path("out.png")));
}

// RGB ranges with every value inside, so that the runs below key something, but for the
// values a case sets itself.
std::vector<std::string> key_all_and(std::vector<std::pair<std::string, std::string>> set,
                                     std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--space", "rgb"};
    for (const char* name : {"--min1", "--max1", "--min2", "--max2", "--min3", "--max3"}) {
        std::string value = name[3] == 'i' ? "0" : "255";
        for (const auto& [option, given] : set)
            if (option == name) value = given;
        args.insert(args.end(), {name, value});
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
const std::vector<std::string> KEY_ALL = key_all_and({});

const WarningCase WARNING_CASES[] = {
    // A 2 x 2 layer has a 2 x 2 preview; the drag's second point lies outside it.
    {"drag_point_outside_the_preview", false, key_all_and({}, {"--drag", "key@0,0:5,1"}),
     "--drag key@0,0:5,1: the point 5,1 lies outside the panel's preview (2 x 2) and samples "
     "nothing"},
    {"min_above_its_max", false, key_all_and({{"--min2", "255"}, {"--max2", "0"}}),
     "--min2 255 is above --max2 0: the effect takes channel 2's range in order, as 0..255"},
    {"min_above_its_maxs_default",
     false,
     {"--space", "rgb", "--min1", "0", "--max1", "255", "--min2", "0", "--max2", "255", "--min3",
      "255"},
     "--min3 255 is above max3's default 127: the effect takes channel 3's range in order, as "
     "127..255"},
    // No colour of the four lies near 127 in every Lab channel.
    {"nothing_keyed",
     false,
     {},
     "no pixel was keyed: no colour of the input falls in the ranges 127..127, 127..127, "
     "127..127 (lab, fuzziness 20); pick the colour to key with --pick X,Y, or widen the ranges"},
    {"nothing_keyed_in_rgb",
     false,
     {"--space", "rgb", "--fuzziness", "0", "--min1", "1", "--max1", "2"},
     "in the ranges 1..2, 127..127, 127..127 (rgb, fuzziness 0)"},
    {"nothing_to_key", true, KEY_ALL, "no pixel was keyed: the input is fully transparent"},
};

INSTANTIATE_TEST_SUITE_P(Table, Warnings, ::testing::ValuesIn(WARNING_CASES),
                         test_support::CaseName());

// A Min above its Max raises no warning when a keyframe animates the range: the values at
// other times may well be in order.
TEST(Warnings, NoneForAnAnimatedRange) {
    TempDir dir;
    write_four_pixels(dir.path("in.png"));
    std::vector<std::string> args = {"key", dir.path("in.png"), dir.path("out.png")};
    const std::vector<std::string> more =
        key_all_and({{"--min1", "200"}, {"--max1", "100"}}, {"--keyframe", "max1@2=250"});
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = run_huesift(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "is above")) << r.err;
}

// ---- help --------------------------------------------------------------------------------------

// The option lines of a help text: from "  --name VALUE" to the description.
std::string option_line(const std::string& help, const std::string& option) {
    for (const std::string& line : lines_of(help))
        if (line.rfind("  " + option + " ", 0) == 0) return line;
    return "";
}

// Every option says what its value is; none suggests several values after one flag.
TEST(Help, NamesEveryValueAndOneValueAFlag) {
    RunResult r = run_huesift({"key", "--help"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "TEXT")) << r.out;
    EXPECT_FALSE(contains(r.out, " ...")) << r.out;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"INPUT", "INPUT FILE"},
        {"--fuzziness", "--fuzziness N"},
        {"--min1", "--min1 N"},
        {"--space", "--space lab|yuv|rgb"},
        {"--downsample", "--downsample X[,Y]"},
        {"--matte", "--matte FILE"},
        {"--background", "--background checker|RRGGBB"},
        {"--pick", "--pick [TOOL@]X,Y"},
        {"--drag", "--drag TOOL@X,Y[:X,Y...]"},
        {"--keyframe", "--keyframe NAME@T=VALUE"},
        {"--time", "--time T"},
        {"--output-format", "--output-format FORMAT"},
    };
    for (const auto& [option, start] : want) {
        const std::string line = option_line(r.out, option);
        EXPECT_EQ(line.rfind("  " + start, 0), 0u) << option << ": " << line;
    }
    for (const char* repeatable : {"--pick", "--drag", "--keyframe"})
        EXPECT_TRUE(contains(option_line(r.out, repeatable), "repeatable")) << repeatable;
}

// The parameter options show what the host received from the module: names, accepted ranges
// and defaults; without a module, only what each option is for.
TEST(Help, ParameterOptionsFromTheModulesDefinitions) {
    RunResult r = run_huesift({"key", "--help"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(option_line(r.out, "--fuzziness"),
                         "Fuzziness: the softness of the range edges, 0..200 (default 20)"))
        << r.out;
    EXPECT_TRUE(contains(option_line(r.out, "--max2"),
                         "Max (a, U, G): upper bound of channel 2, 0..255 (default 127)"))
        << r.out;
    EXPECT_TRUE(contains(option_line(r.out, "--space"), "Color Space: ") &&
                contains(option_line(r.out, "--space"), "lab, yuv or rgb (default lab)"))
        << r.out;

    RunResult plain = run_huesift({"key", "--module", "/nonexistent/Huesift.kqx", "--help"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const std::string fuzziness = option_line(plain.out, "--fuzziness");
    EXPECT_TRUE(contains(fuzziness, "softness of the range edges")) << fuzziness;
    EXPECT_FALSE(contains(fuzziness, "0..200")) << fuzziness;
}

// info lists the property lists of six languages, and --lang takes all six; for es and it
// the module has no texts, and the host shows its English ones.
TEST(Languages, LangTakesTheSixOfThePropertyLists) {
    RunResult en = run_huesift({"info", "--lang", "en"});
    ASSERT_EQ(en.exit_code, 0) << en.err;
    for (const char* lang : {"es", "it"}) {
        RunResult r = run_huesift({"info", "--lang", lang});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string params = r.out.substr(r.out.find("Parameters as the host"));
        EXPECT_TRUE(contains(params, "Fuzziness")) << lang;
        EXPECT_TRUE(contains(params, "Lab|YUV|RGB")) << lang;
        TempDir dir;
        write_four_pixels(dir.path("in.png"));
        RunResult key = run_huesift(
            {"key", dir.path("in.png"), dir.path("out.png"), "--lang", lang, "--space", "rgb"});
        EXPECT_EQ(key.exit_code, 0) << key.err;
    }
}

TEST(Version, ProgramAndModule) {
    RunResult r = run_huesift({"--version"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("huesift 1.13.", 0), 0u) << lines[0];
    // As the host reads the module's property list: its name, version text and number.
    EXPECT_EQ(lines[1].rfind("module  Huesift 1.13 (951809), ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace cli_test
