// Eyedroppers through `huesift key`: picks in the layer and composition views, drags over the
// panel's preview, keyframed parameters and the panel image, checked against the range rules
// in RGB, where the picked values are the pixels' own colours.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "hostsim/views.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

constexpr int W = 40, H = 20;

// A grey field with a few marked pixels, small enough that the panel's preview shows it 1:1.
const Colour FIELD = {50, 50, 50};
const std::vector<std::pair<std::pair<int, int>, Colour>> MARKS = {
    {{3, 4}, {95, 0, 0}},     {{4, 4}, {95, 0, 0}},     {{30, 10}, {150, 149, 151}},
    {{12, 15}, {10, 20, 30}}, {{35, 2}, {200, 60, 90}},
};

void write_marked(const std::string& path) {
    std::vector<uint8_t> px;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Colour c = FIELD;
            for (const auto& [at, colour] : MARKS)
                if (at.first == x && at.second == y) c = colour;
            px.insert(px.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    write_image(path, W, H, 4, OIIO::TypeDesc::UINT8, px.data(), {{"oiio:UnassociatedAlpha", 1}});
}

struct KeyRun {
    RunResult run;
    Json report;
};

KeyRun key_marked(TempDir& dir, std::vector<std::string> options) {
    write_marked(dir.path("in.png"));
    std::vector<std::string> args = {"key", dir.path("in.png"), dir.path("out.png"), "--report",
                                     dir.path("run.json")};
    args.insert(args.end(), options.begin(), options.end());
    KeyRun r{run_huesift(args), {}};
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(parse_json(read_file(dir.path("run.json")), r.report));
    return r;
}

struct PickCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> want;  // min1 max1 min2 max2 min3 max3 after the actions
};

class Eyedroppers : public ::testing::TestWithParam<PickCase> {};

TEST_P(Eyedroppers, EndWithTheValuesTheRulesGive) {
    TempDir dir;
    std::vector<std::string> options = {"--space", "rgb"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    KeyRun r = key_marked(dir, options);
    EXPECT_EQ(range_values(r.report["parameters"]), GetParam().want);
}

const PickCase PICK_CASES[] = {
    // Key sets each range to the colour; add widens them to include the next one.
    {"pick_key", {"--pick", "key@12,15"}, {10, 10, 20, 20, 30, 30}},
    {"pick_key_default_tool", {"--pick", "12,15"}, {10, 10, 20, 20, 30, 30}},
    {"pick_key_then_add", {"--pick", "key@12,15", "--pick", "add@35,2"}, {10, 200, 20, 60, 30, 90}},
    {"pick_in_composition", {"--view", "comp", "--pick", "key@35,2"}, {200, 200, 60, 60, 90, 90}},
    // Subtract, fuzziness 20 on every channel in RGB: each value lies inside its range and
    // moves the nearer bound (the middle one moves Max).
    {"pick_subtract",
     {"--fuzziness", "20", "--min1", "100", "--max1", "200", "--min2", "100", "--max2", "200",
      "--min3", "100", "--max3", "200", "--pick", "subtract@30,10"},
     {100, 150, 149, 200, 100, 151}},
    // The same rules over the panel's preview.
    {"drag_key", {"--drag", "key@12,15"}, {10, 10, 20, 20, 30, 30}},
    // A press released where it landed samples there, as the module's first poll finds it.
    {"drag_add_pressed_and_released",
     {"--pick", "key@35,2", "--drag", "add@12,15"},
     {10, 200, 20, 60, 30, 90}},
    {"drag_add_through_points",
     {"--drag", "key@35,2", "--drag", "add@12,15:30,10"},
     {10, 200, 20, 149, 30, 151}},
    // Points outside the preview are passed over.
    {"drag_leaving_the_preview", {"--drag", "key@12,15:100,10:130,60"}, {10, 10, 20, 20, 30, 30}},
    // Picks and drags apply in the order given, across both options.
    {"pick_then_drag", {"--pick", "key@35,2", "--drag", "key@12,15"}, {10, 10, 20, 20, 30, 30}},
    {"drag_then_pick", {"--drag", "key@12,15", "--pick", "key@35,2"}, {200, 200, 60, 60, 90, 90}},
};

INSTANTIATE_TEST_SUITE_P(Rules, Eyedroppers, ::testing::ValuesIn(PICK_CASES),
                         test_support::CaseName());

// A subtract drag samples a point once while the mouse stays on it and again at every move,
// even onto another pixel of the same colour: 95 below Min 100 with length 20 pushes Min by 4
// per sample (103, 107, 111). The report shows the values after every step.
TEST(Drag, SamplesAtEveryMoveAndReportsEachStep) {
    TempDir dir;
    KeyRun held = key_marked(dir, {"--space", "rgb", "--fuzziness", "20", "--min1", "100", "--max1",
                                   "200", "--drag", "subtract@3,4:3,4:3,4"});
    EXPECT_EQ(held.report["parameters"]["min1"].integer(), 103);

    TempDir dir2;
    KeyRun moved = key_marked(dir2, {"--space", "rgb", "--fuzziness", "20", "--min1", "100",
                                     "--max1", "200", "--drag", "subtract@3,4:4,4:3,4"});
    EXPECT_EQ(moved.report["parameters"]["min1"].integer(), 111);
    const Json& actions = moved.report["actions"];
    ASSERT_EQ(actions.items.size(), 3u);
    const int want[3] = {103, 107, 111};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]["kind"].text, "drag step");
        EXPECT_EQ(actions[i]["tool"].text, "subtract");
        EXPECT_EQ(actions[i]["values"]["min1"].integer(), want[i]);
    }
    EXPECT_EQ(actions[1]["at"][0].integer(), 4);
}

// A pick reports the colour it sampled, what it wrote back and the values after it; the render
// after the pick keys with the new values.
TEST(Pick, ReportsColourWritesAndKeysWithTheNewValues) {
    TempDir dir;
    KeyRun r = key_marked(dir, {"--space", "rgb", "--fuzziness", "0", "--pick", "key@35,2"});
    const Json& pick = r.report["actions"][0];
    EXPECT_EQ(pick["kind"].text, "pick");
    EXPECT_EQ(pick["colour"]["red"].integer(), 200);
    EXPECT_EQ(pick["colour"]["green"].integer(), 60);
    EXPECT_EQ(pick["colour"]["blue"].integer(), 90);
    std::vector<std::string> written;
    for (const Json& w : pick["writes"].items) written.push_back(w["parameter"].text);
    EXPECT_EQ(written, (std::vector<std::string>{"min1", "max1", "min2", "max2", "min3", "max3"}));
    EXPECT_GE(r.report["samples_taken"].integer(), 1);

    ReadImage out = read_image(dir.path("out.png"));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(out.byte(x, y, 3), x == 35 && y == 2 ? 0 : 255) << x << "," << y;
}

// Keyframes: the value at the current time is interpolated between them, and a pick on an
// animated parameter keys it at the current time while the others get plain values.
TEST(Keyframes, InterpolatedAndKeyedByAPick) {
    TempDir dir;
    KeyRun r = key_marked(dir, {"--space", "rgb", "--keyframe", "fuzziness@0=10", "--keyframe",
                                "fuzziness@2=30", "--keyframe", "max2@0=40", "--keyframe",
                                "max2@4=80", "--time", "1", "--pick", "key@35,2"});
    const Json& streams = r.report["streams"];
    const int64_t second = r.report["frame"]["time_scale"].integer();
    EXPECT_EQ(r.report["parameters"]["fuzziness"].integer(), 20);
    ASSERT_EQ(streams["fuzziness"].items.size(), 2u);
    EXPECT_EQ(streams["fuzziness"][1]["time"].integer(), 2 * second);
    EXPECT_EQ(streams["fuzziness"][1]["value"].integer(), 30);

    ASSERT_EQ(streams["max2"].items.size(), 3u);
    EXPECT_EQ(streams["max2"][1]["time"].integer(), second);
    EXPECT_EQ(streams["max2"][1]["value"].integer(), 60);
    EXPECT_TRUE(streams["min2"].items.empty());
    for (const Json& w : r.report["actions"][0]["writes"].items)
        EXPECT_EQ(w["keyframe"].boolean, w["parameter"].text == "max2") << w["parameter"].text;
}

TEST(Keyframes, ColourSpaceTakesItsNames) {
    TempDir dir;
    KeyRun r = key_marked(dir, {"--keyframe", "color_space@0=yuv"});
    EXPECT_EQ(r.report["parameters"]["color_space"].integer(), 2);
    ASSERT_EQ(r.report["streams"]["color_space"].items.size(), 1u);
}

// The panel image: the preview in its one-pixel frame at the control's top left, showing the
// matte, and the three framed buttons to its right at a 27-pixel pitch.
TEST(Panel, ShowsThePreviewAndTheThreeButtons) {
    TempDir dir;
    KeyRun r = key_marked(
        dir, {"--space", "rgb", "--fuzziness", "0", "--min1", "0", "--max1", "60", "--min2", "0",
              "--max2", "60", "--min3", "0", "--max3", "60", "--panel", dir.path("panel.png")});
    ReadImage panel = read_image(dir.path("panel.png"));
    ReadImage out = read_image(dir.path("out.png"));
    const hostsim::ControlLayout layout = hostsim::control_layout(Rect{}, W, H);
    const Rect& last = layout.buttons[PANEL_BUTTON_COUNT - 1];
    ASSERT_GE(panel.width, last.right);
    ASSERT_GE(panel.height, last.bottom);
    auto grey = [&](int x, int y) {
        EXPECT_EQ(panel.byte(x, y, 0), panel.byte(x, y, 1));
        EXPECT_EQ(panel.byte(x, y, 1), panel.byte(x, y, 2));
        return panel.byte(x, y, 0);
    };
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(grey(x, 0), 0) << x;
        EXPECT_EQ(grey(x, H - 1), 0) << x;
    }
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) EXPECT_EQ(grey(x, y), out.byte(x, y, 3)) << x << "," << y;
    for (int i = 0; i < PANEL_BUTTON_COUNT; ++i) {
        const Rect& b = layout.buttons[i];
        SCOPED_TRACE("button " + std::to_string(i));
        EXPECT_EQ(grey(b.left, b.top), 0);
        EXPECT_EQ(grey(b.right - 1, b.bottom - 1), 0);
        EXPECT_NE(grey(b.left + 13, b.bottom + 2), 0);  // the gap below the button is not framed
    }
}

}  // namespace
}  // namespace cli_test
