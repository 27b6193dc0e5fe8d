// What `huesift` tells: the run report, `info` in every host language, and the demo.
#include <gtest/gtest.h>

#include "cli_support.h"

namespace cli_test {
namespace {

// Four pixels that differ in colour and alpha: an opaque green, the same green at alpha 128, an
// opaque near-white and a fully transparent black. The unassociated-alpha attribute says the
// colours are not multiplied by alpha, so the half-transparent green goes in as 10, 200, 30.
void write_small_input(const std::string& path) {
    const uint8_t pixels[2 * 2 * 4] = {10,  200, 30,  255, 10, 200, 30, 128,
                                       250, 250, 250, 255, 0,  0,   0,  0};
    write_image(path, 2, 2, 4, OIIO::TypeDesc::UINT8, pixels, {{"oiio:UnassociatedAlpha", 1}});
}

// Keys the small input with `options` after the fixed arguments and returns the parsed report. The
// checks are EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value; after a failed run the caller still goes on with whatever `report` holds.
Json run_with_report(TempDir& dir, std::vector<std::string> options) {
    write_small_input(dir.path("in.png"));
    std::vector<std::string> args = {"key", dir.path("in.png"), dir.path("out.png"), "--report",
                                     dir.path("run.json")};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = run_huesift(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json report;
    EXPECT_TRUE(parse_json(read_file(dir.path("run.json")), report));
    return report;
}

// Every parameter by name, given or defaulted, the bounds of every accepted range included.
TEST(Report, FinalValueOfEveryParameterByName) {
    TempDir dir;
    Json report = run_with_report(dir, {"--space", "yuv", "--fuzziness", "200", "--min1", "0",
                                        "--max1", "255", "--max3", "3"});
    const Json& params = report["parameters"];
    // Listed in the order the report must give them. Only min2, max2 and min3 were not set and
    // show 127; max3 stays at the 3 it was given although min3 is above it.
    const std::vector<std::pair<std::string, int>> want = {
        {"fuzziness", 200}, {"color_space", 2}, {"min1", 0},   {"max1", 255},
        {"min2", 127},      {"max2", 127},      {"min3", 127}, {"max3", 3}};
    // A fatal check, since the loop below indexes `members` by position.
    ASSERT_EQ(params.members.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(params.members[i].first, want[i].first);
        EXPECT_EQ(params.members[i].second.integer(), want[i].second) << want[i].first;
    }
}

TEST(Report, DefaultsOfAFreshInstance) {
    TempDir dir;
    Json report = run_with_report(dir, {});
    const Json& params = report["parameters"];
    EXPECT_EQ(params["fuzziness"].integer(), 20);
    EXPECT_EQ(params["color_space"].integer(), 1);
    for (const char* name : {"min1", "max1", "min2", "max2", "min3", "max3"})
        EXPECT_EQ(params[name].integer(), 127) << name;
}

// The host's command sequence with each command's result and out flags.
TEST(Report, EveryCommandSentWithItsResultAndFlags) {
    TempDir dir;
    Json report = run_with_report(dir, {"--space", "rgb"});
    const Json& commands = report["commands"];
    std::vector<std::string> names;
    for (const Json& c : commands.items) {
        names.push_back(c["command"].text);
        EXPECT_EQ(c["result"].integer(), 0) << c["command"].text;
    }
    const std::vector<std::string> want = {"CMD_GLOBAL_INIT",      "CMD_DEFINE_PARAMS",
                                           "CMD_INSTANCE_INIT",    "CMD_RENDER",
                                           "CMD_INSTANCE_RELEASE", "CMD_GLOBAL_RELEASE"};
    EXPECT_EQ(names, want);
    // The comparison of names above does not stop the test on failure, so this guards the fixed
    // indexes 0 (CMD_GLOBAL_INIT) and 3 (CMD_RENDER) used next.
    ASSERT_EQ(commands.items.size(), want.size());
    EXPECT_EQ(commands[0]["code"].integer(), 1);
    // Masked, so further flags may be set without failing the test; only the named bits must be
    // there.
    EXPECT_EQ(commands[0]["out_flags"].integer() & 0x8001, 0x8001);
    EXPECT_EQ(commands[3]["code"].integer(), 11);
    EXPECT_EQ(commands[3]["out_flags"].integer() & 0x20000, 0x20000);
    // 0x28001 is 0x8001 from the first command joined with 0x20000 from the render: the report's
    // own flags must hold both.
    EXPECT_EQ(report["out_flags"].integer() & 0x28001, 0x28001);
    EXPECT_TRUE(report["messages"].items.empty());
    EXPECT_EQ(report["files"]["output"].text, dir.path("out.png"));
    EXPECT_EQ(report["frame"]["width"].integer(), 2);
}

// --time is in seconds; the frame's time is in the host's units.
TEST(Report, TimeInTheHostsUnits) {
    TempDir dir;
    Json report = run_with_report(dir, {"--time", "1.5"});
    const Json& frame = report["frame"];
    // With a scale of 0 a time of 0 would satisfy the next check, 0 == 0, and prove nothing.
    ASSERT_GT(frame["time_scale"].integer(), 0);
    // time / time_scale must be 3/2, multiplied out to stay in exact integers: a scale of 600
    // needs a time of 900, and 900 * 2 == 600 * 3.
    EXPECT_EQ(frame["time"].integer() * 2, frame["time_scale"].integer() * 3);
}

// ---- info --------------------------------------------------------------------------------------

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The lead byte's high bits give the number of continuation bytes to follow: 110 means
        // one, 1110 two, 11110 three. Anything else, such as a continuation byte with no lead
        // before it, gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // i + n is the index of the character's last byte, so a string cut off inside a character
        // fails here, before the loop reads past its end.
        if (n < 0 || i + n >= s.size()) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// The lines of `text` from the one starting with `heading` to the next empty line.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
    // The heading line is left out of the result, and a heading that is not found gives an empty
    // list, so callers check the size before they index.
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : lines_of(text)) {
        if (!inside && line.rfind(heading, 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line.empty()) break;
        if (inside) out.push_back(line);
    }
    return out;
}

class InfoLanguages : public ::testing::TestWithParam<const char*> {};

TEST_P(InfoLanguages, PropertyListsAboutAndParameters) {
    RunResult r = run_huesift({"info", "--lang", GetParam()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(valid_utf8(r.out));

    // Every language's property list, whatever the host language.
    std::vector<std::string> plists = section(r.out, "Property list");
    ASSERT_EQ(plists.size(), 7u) << r.out;  // the heading row and six languages
    for (const char* language : {"(1031)", "(1033)", "(1034)", "(1036)", "(1040)", "(1041)"}) {
        // Without this flag a language with no row at all would pass, as the checks inside the
        // loop would never run.
        bool found = false;
        for (const std::string& line : plists) {
            if (!contains(line, language)) continue;
            found = true;
            EXPECT_TRUE(contains(line, "PLIX Huesift")) << line;
            EXPECT_TRUE(contains(line, "1.13 (951809)")) << line;
            EXPECT_TRUE(contains(line, " main ")) << line;
            EXPECT_TRUE(contains(line, "0x8001")) << line;
            EXPECT_TRUE(contains(line, "eFKT")) << line;
        }
        EXPECT_TRUE(found) << language;
    }

    std::vector<std::string> about = section(r.out, "About");
    ASSERT_FALSE(about.empty());
    EXPECT_TRUE(contains(about[0], "1.13")) << about[0];
    // The notice line: the sign itself, or its spelling where the code page has no sign.
    bool copyright = false;
    for (const std::string& line : about)
        copyright = copyright || contains(line, "\u00a9") || contains(line, "(C)");
    EXPECT_TRUE(copyright) << r.out;

    // The nine parameters in definition order with their kinds, ranges and defaults.
    std::vector<std::string> params = section(r.out, "Parameters");
    // The heading row is params[0], so params[i] below is the i-th parameter.
    ASSERT_EQ(params.size(), 10u) << r.out;
    EXPECT_TRUE(contains(params[1], "control")) << params[1];
    EXPECT_TRUE(contains(params[1], "185 x 140")) << params[1];
    // The spaces around 20 matter: a bare "20" would also be found in the range 0..200.
    EXPECT_TRUE(contains(params[2], "slider") && contains(params[2], "0..200") &&
                contains(params[2], " 20 "))
        << params[2];
    EXPECT_TRUE(contains(params[3], "popup") && contains(params[3], "1..3")) << params[3];
    // Two separators make three choices, in step with the range 1..3.
    EXPECT_EQ(std::count(params[3].begin(), params[3].end(), '|'), 2) << params[3];
    for (int i = 4; i <= 9; ++i) {
        EXPECT_TRUE(contains(params[i], "slider") && contains(params[i], "0..255") &&
                    contains(params[i], " 127 ") && contains(params[i], "0x20"))
            << params[i];
    }
}

// The language code is also the test's name, and gtest takes only letters, digits and underscores
// there, so a code with a hyphen would need converting first.
INSTANTIATE_TEST_SUITE_P(Languages, InfoLanguages,
                         ::testing::Values("en", "de", "es", "fr", "it", "ja"),
                         [](const auto& info) { return std::string(info.param); });

// The host's language reaches the texts: the English names differ from the translated ones,
// and the Japanese names are not plain ASCII.
TEST(Info, TextsFollowTheHostLanguage) {
    auto names = [](const std::string& lang) {
        RunResult r = run_huesift({"info", "--lang", lang});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return section(r.out, "Parameters");
    };
    const auto en = names("en"), de = names("de"), fr = names("fr"), ja = names("ja");
    ASSERT_EQ(en.size(), 10u);
    EXPECT_TRUE(contains(en[2], "Fuzziness"));
    EXPECT_TRUE(contains(en[3], "Lab|YUV|RGB"));
    // Whole lists are compared, so one translated line is enough to make a language differ from
    // English.
    for (const auto* other : {&de, &fr, &ja}) {
        ASSERT_EQ(other->size(), 10u);
        EXPECT_NE(*other, en);
    }
    bool wide = false;
    // Bytes are read as unsigned because a signed char is never 0x80 or more; in UTF-8 such bytes
    // occur only in characters outside ASCII.
    for (const std::string& line : ja)
        for (unsigned char c : line) wide = wide || c >= 0x80;
    EXPECT_TRUE(wide);
}

// ---- demo --------------------------------------------------------------------------------------

TEST(Demo, WritesKeyedCompositeAndMatteThatKeyTheScreen) {
    TempDir dir;
    const std::string out = dir.path("demo-out");
    RunResult r = run_huesift({"demo", "--out", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"keyed.png", "composite.png", "matte.png"})
        EXPECT_TRUE(contains(r.out, out + "/" + name)) << r.out;

    ReadImage matte = read_image(out + "/matte.png");
    ReadImage keyed = read_image(out + "/keyed.png");
    // Keeps the sample points below, set 2 or 3 pixels in from the edges and at the middle, well
    // apart across the width.
    ASSERT_GT(matte.width, 100);
    ASSERT_EQ(keyed.width, matte.width);
    // The screen in the corners is keyed out; the figure's face and body stay.
    const int w = matte.width, h = matte.height;
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{2, 2}, {w - 3, 2}, {2, h / 2}, {w - 3, h / 2}})
        EXPECT_LE(matte.byte(x, y, 0), 8) << x << "," << y;
    // 247 is 255 - 8, the same tolerance at the opaque end as the screen points get at the
    // transparent end.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{w / 2, h * 2 / 5}, {w / 2, h - 3}})
        EXPECT_GE(matte.byte(x, y, 0), 247) << x << "," << y;
    // The matte's grey value and the keyed picture's alpha (channel 3) must agree exactly at the
    // body point, with no tolerance.
    EXPECT_EQ(keyed.byte(w / 2, h - 3, 3), matte.byte(w / 2, h - 3, 0));
}

}  // namespace
}  // namespace cli_test
