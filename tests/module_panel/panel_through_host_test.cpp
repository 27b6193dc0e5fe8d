// The effect's panel through the built module and our host: the eyedroppers' states, window
// picks and their write-back through the suites, drags over the preview, and the control as it
// lands in the panel's framebuffer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "shell/effect_types.h"

using namespace hostsim;

namespace {

// The parameters and values of the effect, as its own header declares them.
constexpr int32_t FUZZINESS = huesift::PARAM_FUZZINESS;
constexpr int32_t COLOR_SPACE = huesift::PARAM_COLOR_SPACE;
constexpr int32_t MIN1 = huesift::PARAM_MIN1;
constexpr int32_t LAB = huesift::SPACE_LAB;
constexpr int32_t YUV = huesift::SPACE_YUV;
constexpr int32_t RGB = huesift::SPACE_RGB;
constexpr int KEY = huesift::TOOL_KEY;
constexpr int ADD = huesift::TOOL_ADD;
constexpr int SUBTRACT = huesift::TOOL_SUBTRACT;

// A layer that fits the preview box, so the preview is the layer itself, pixel for pixel.
constexpr int32_t LAYER_W = 97;
constexpr int32_t LAYER_H = 61;

struct Rgb {
    uint8_t r, g, b;
};
// Colours with known conversions, in row 50 at x = 5, 6, 7, 8, 9.
constexpr int32_t SPECIAL_ROW = 50;
constexpr Rgb DARK = {10, 20, 30};
constexpr Rgb RED = {255, 0, 0};        // YUV 76, 98, 248
constexpr Rgb WHITE = {255, 255, 255};  // Lab 255, 128, 128
constexpr Rgb SPREAD = {10, 120, 250};
constexpr Rgb GREENISH = {40, 95, 160};
constexpr int32_t DARK_X = 5, RED_X = 6, WHITE_X = 7, SPREAD_X = 8, GREENISH_X = 9;

// Red rises with x (twice x), so a red range keys a band of columns.
Rgb layer_colour(int32_t x, int32_t y) {
    if (y == SPECIAL_ROW) {
        const Rgb special[] = {DARK, RED, WHITE, SPREAD, GREENISH};
        if (x >= DARK_X && x <= GREENISH_X) return special[x - DARK_X];
    }
    return Rgb{static_cast<uint8_t>(2 * x), static_cast<uint8_t>((3 * y + x) & 255),
               static_cast<uint8_t>((5 * x + 7 * y) & 255)};
}

RgbaImage test_layer() {
    RgbaImage image = make_rgba_image(LAYER_W, LAYER_H);
    for (int32_t y = 0; y < LAYER_H; ++y) {
        for (int32_t x = 0; x < LAYER_W; ++x) {
            const Rgb c = layer_colour(x, y);
            uint8_t* p = pixel8(image, x, y);
            p[0] = 255;
            p[1] = c.r;
            p[2] = c.g;
            p[3] = c.b;
        }
    }
    return image;
}

std::vector<int32_t> six(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return {a, b, c, d, e, f};
}

std::string steps_text(const CycleOutcome& cycle) {
    std::string text;
    for (const UiStep& s : cycle.steps) text += s.what + "(" + std::to_string(s.call.result) + ") ";
    return text;
}

uint32_t rgb_at(const RgbaImage& image, int32_t x, int32_t y) {
    const uint8_t* p = pixel8(const_cast<RgbaImage&>(image), x, y);
    return static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

class PanelThroughHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        LoadOutcome loaded = load_module(HUESIFT_MODULE_PATH);
        ASSERT_NE(loaded.module, nullptr) << loaded.message;
        module_ = loaded.module.release();
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }

    void SetUp() override { start(); }

    void TearDown() override { finish(); }

    // Releases the instance and the effect; nothing may be left and nothing may have gone
    // wrong on the module's side.
    void finish() {
        if (host == nullptr) return;
        finish_effect(*host);
        EXPECT_TRUE(contract_faults(*host).empty()) << faults();
        host.reset();
    }

    // A fresh host with one instance on the test layer, rendered once and its panel shown.
    void start() {
        finish();
        host = std::make_unique<Host>(*module_);
        for (const CallOutcome& c : start_effect(*host)) ASSERT_EQ(c.result, 0);
        id = add_instance(*host, {test_layer()});
        ASSERT_EQ(init_instance(*host, id).result, 0);
        render();
        CycleOutcome shown = show_panel(*host, id);
        ASSERT_EQ(shown.error, "");
        frame = panel_control_frame(*host, id);
        area = panel_control_area(*host, id);
    }

    std::string faults() const {
        std::string text;
        for (const std::string& f : contract_faults(*host)) text += f + "\n";
        return text;
    }

    // Parameters as a front end sets them, then a render so the preview follows.
    void set_params(int32_t space, int32_t fuzziness, const std::vector<int32_t>& ranges) {
        set_param_value(*host, id, COLOR_SPACE, space);
        set_param_value(*host, id, FUZZINESS, fuzziness);
        for (int i = 0; i < 6; ++i) set_param_value(*host, id, MIN1 + i, ranges[i]);
        render();
    }

    RgbaImage render() {
        RgbaImage output;
        RenderOutcome r = render_frame(*host, id, output);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.error, "");
        return output;
    }

    std::vector<int32_t> ranges() {
        const ParamRecord* p = instance_params(*host, id);
        std::vector<int32_t> values;
        for (int i = 0; i < 6; ++i) values.push_back(p[MIN1 + i].u.value);
        return values;
    }

    // Button `tool` where the module lays it out for this layer, in the control area's points
    // (the control image's pixels), and its middle in the panel's window points.
    static Rect button_in_area(int tool) {
        return control_layout(Rect{}, LAYER_W, LAYER_H).buttons[tool];
    }
    Point button(int tool) const {
        return middle_of(control_layout(frame, LAYER_W, LAYER_H).buttons[tool]);
    }
    Point preview(int32_t x, int32_t y) const {
        return Point{static_cast<int16_t>(frame.top + y), static_cast<int16_t>(frame.left + x)};
    }
    Point in_layer_view(int32_t x, int32_t y) {
        std::optional<Point> p = view_point_of_layer_pixel(*host, id, VIEW_LAYER, x, y);
        EXPECT_TRUE(p.has_value());
        return p.value_or(Point{0, 0});
    }
    Point in_comp_view(int32_t x, int32_t y) {
        std::optional<Point> p = view_point_of_layer_pixel(*host, id, VIEW_COMPOSITION, x, y);
        EXPECT_TRUE(p.has_value());
        return p.value_or(Point{0, 0});
    }

    // In the panel's control image: button i's top-left corner is its black outline, white
    // when the button is inverted.
    int inverted_button() {
        RgbaImage control = panel_control_image(*host, id);
        int inverted = -1;
        for (int i = 0; i < PANEL_BUTTON_COUNT; ++i) {
            const Rect b = button_in_area(i);
            const uint32_t corner = rgb_at(control, b.left, b.top);
            EXPECT_TRUE(corner == 0x000000 || corner == 0xFFFFFF) << i << ": " << corner;
            if (corner == 0xFFFFFF) {
                EXPECT_EQ(inverted, -1) << "two buttons inverted";
                inverted = i;
            }
        }
        return inverted;
    }

    std::vector<int32_t> cursors() {
        std::vector<int32_t> answers;
        for (int32_t view : {VIEW_COMPOSITION, VIEW_LAYER, VIEW_PANEL}) {
            answers.push_back(send_ui_event(*host, id, view, UI_EVENT_CURSOR, Point{1, 1}).cursor);
        }
        return answers;
    }

    int samples_during(const std::function<void()>& action) {
        clear_call_log(*host);
        action();
        return static_cast<int>(call_names(*host, {"sample_image8"}).size());
    }

    static Module* module_;
    std::unique_ptr<Host> host;
    InstanceId id = NO_INSTANCE;
    Rect frame{};
    Rect area{};
};

Module* PanelThroughHost::module_ = nullptr;

TEST_F(PanelThroughHost, ButtonsArmSwitchAndToggleTheEyedroppers) {
    struct Step {
        int click;  // the button clicked
        int armed;  // the tool armed after it (-1: none)
    };
    const Step steps[] = {
        {KEY, KEY},     {KEY, -1},             // the armed button again disarms
        {ADD, ADD},     {SUBTRACT, SUBTRACT},  // switching un-inverts the old one
        {SUBTRACT, -1}, {ADD, ADD},
        {KEY, KEY},     {KEY, -1},
    };
    EXPECT_EQ(inverted_button(), -1);
    EXPECT_EQ(cursors(), std::vector<int32_t>(3, CURSOR_NONE));
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.click) + " -> " + std::to_string(s.armed));
        CycleOutcome clicked = click_view(*host, id, VIEW_PANEL, button(s.click));
        EXPECT_EQ(steps_text(clicked), "cursor(0) click(0) ");
        EXPECT_TRUE(clicked.steps.back().handled);
        EXPECT_EQ(inverted_button(), s.armed);
        const int32_t cursor = s.armed >= 0 ? CURSOR_PICKER : CURSOR_NONE;
        EXPECT_EQ(cursors(), std::vector<int32_t>(3, cursor));
    }
}

TEST_F(PanelThroughHost, AWindowClickWithNoToolArmedIsLeftToTheHost) {
    for (int32_t view : {VIEW_LAYER, VIEW_COMPOSITION}) {
        CycleOutcome clicked = click_view(*host, id, view, Point{20, 20});
        EXPECT_EQ(steps_text(clicked), "cursor(0) click(0) ");
        EXPECT_FALSE(clicked.steps.back().handled);
        EXPECT_EQ(clicked.steps.back().call.out_flags & OUT_RENDER_AGAIN, 0);
    }
    EXPECT_EQ(ranges(), six(127, 127, 127, 127, 127, 127));
}

// Arm the tool, click the pixel in a window: the host renders, the module takes the sample
// (517), the panel's draw applies it through the suites, the next render keys with the values.
TEST_F(PanelThroughHost, APickInAWindowWritesTheValuesTheRulesGiveInEverySpace) {
    struct Case {
        const char* what;
        int32_t space;
        int tool;
        int32_t fuzziness;
        std::vector<int32_t> before;
        int32_t x;
        int32_t view;
        std::vector<int32_t> after;
    };
    const std::vector<int32_t> middle = six(100, 140, 100, 140, 100, 140);
    const Case cases[] = {
        {"key, RGB, layer view", RGB, KEY, 20, middle, DARK_X, VIEW_LAYER,
         six(10, 10, 20, 20, 30, 30)},
        {"key, RGB, composition view", RGB, KEY, 20, middle, DARK_X, VIEW_COMPOSITION,
         six(10, 10, 20, 20, 30, 30)},
        {"key, YUV: red is 76, 98, 248", YUV, KEY, 20, middle, RED_X, VIEW_LAYER,
         six(76, 76, 98, 98, 248, 248)},
        {"key, Lab: white is 255, 128, 128", LAB, KEY, 20, middle, WHITE_X, VIEW_COMPOSITION,
         six(255, 255, 128, 128, 128, 128)},
        {"add, RGB: each range widened to the colour", RGB, ADD, 20, middle, SPREAD_X, VIEW_LAYER,
         six(10, 140, 100, 140, 100, 250)},
        {"add, YUV: a colour inside leaves the ranges", YUV, ADD, 20, six(0, 255, 0, 255, 0, 255),
         RED_X, VIEW_LAYER, six(0, 255, 0, 255, 0, 255)},
        {"subtract, Lab: 20 on lightness, 6 on a and b", LAB, SUBTRACT, 20,
         six(100, 255, 100, 200, 100, 150), WHITE_X, VIEW_LAYER, six(100, 251, 128, 200, 100, 128)},
        {"subtract, YUV: 20 on Y, 6 on U and V", YUV, SUBTRACT, 20, six(70, 90, 100, 200, 100, 250),
         RED_X, VIEW_COMPOSITION, six(76, 90, 98, 200, 100, 248)},
        {"subtract, RGB: 20 on every channel", RGB, SUBTRACT, 20, six(100, 200, 100, 200, 100, 200),
         GREENISH_X, VIEW_LAYER, six(100, 200, 103, 200, 100, 160)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        start();
        set_params(k.space, k.fuzziness, k.before);
        clear_stream_writes(*host);
        ASSERT_EQ(steps_text(click_view(*host, id, VIEW_PANEL, button(k.tool))),
                  "cursor(0) click(0) ");
        const Point at =
            k.view == VIEW_LAYER ? in_layer_view(k.x, SPECIAL_ROW) : in_comp_view(k.x, SPECIAL_ROW);
        CycleOutcome pick = click_view(*host, id, k.view, at);
        EXPECT_EQ(pick.error, "");
        EXPECT_EQ(steps_text(pick), "cursor(0) click(0) render(517) draw(0) render(0) draw(0) ");
        ASSERT_EQ(pick.steps.size(), 6u);
        EXPECT_EQ(pick.steps[0].cursor, CURSOR_PICKER);
        EXPECT_TRUE(pick.steps[1].handled);
        EXPECT_EQ(pick.steps[3].suite_writes, 6);
        EXPECT_EQ(ranges(), k.after);
        // Six writes in the order Min1 .. Max3, none as keyframes: nothing is animated.
        const std::vector<StreamWrite>& writes = stream_writes(*host);
        ASSERT_EQ(writes.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(writes[i].index, MIN1 + i);
            EXPECT_DOUBLE_EQ(writes[i].value, k.after[i]);
            EXPECT_FALSE(writes[i].keyframe);
        }
        // The pick is used up: no tool armed, no picker cursor.
        EXPECT_EQ(inverted_button(), -1);
        EXPECT_EQ(cursors(), std::vector<int32_t>(3, CURSOR_NONE));
        if (k.tool == KEY) {
            // The ranges are the colour itself: the next render keys that pixel out entirely.
            RgbaImage out = render();
            EXPECT_EQ(pixel8(out, k.x, SPECIAL_ROW)[0], 0);
            EXPECT_EQ(pixel8(out, 40, 10)[0], 255);
        }
        EXPECT_TRUE(contract_faults(*host).empty()) << faults();
    }
}

TEST_F(PanelThroughHost, AnimatedParametersAreKeyedAtTheCurrentTimeThePlainOnesSet) {
    set_params(RGB, 20, six(100, 140, 100, 140, 100, 140));
    ASSERT_TRUE(set_keyframe(*host, id, MIN1, 0, 50));
    ASSERT_TRUE(set_keyframe(*host, id, MIN1, 60, 150));
    ASSERT_TRUE(set_keyframe(*host, id, MIN1 + 3, 30, 200));  // Max2 keyed where the pick is
    set_current_time(*host, id, 30);
    clear_stream_writes(*host);
    click_view(*host, id, VIEW_PANEL, button(KEY));
    CycleOutcome pick = click_view(*host, id, VIEW_LAYER, in_layer_view(DARK_X, SPECIAL_ROW));
    EXPECT_EQ(pick.error, "");
    EXPECT_EQ(ranges(), six(10, 10, 20, 20, 30, 30));

    const std::vector<StreamWrite>& writes = stream_writes(*host);
    ASSERT_EQ(writes.size(), 6u);
    const bool keyed[6] = {true, false, false, true, false, false};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].keyframe, keyed[i]) << i;
        EXPECT_EQ(writes[i].time, 30);
    }
    // Min1 gained a keyframe at 30 between its two; Max2's keyframe at 30 took the value.
    const std::vector<Keyframe> min1 = param_keyframes(*host, id, MIN1);
    ASSERT_EQ(min1.size(), 3u);
    EXPECT_EQ(min1[1].time, 30);
    EXPECT_DOUBLE_EQ(min1[1].value, 10);
    ASSERT_EQ(param_keyframes(*host, id, MIN1 + 3).size(), 1u);
    EXPECT_DOUBLE_EQ(param_keyframes(*host, id, MIN1 + 3)[0].value, 20);
    EXPECT_TRUE(param_keyframes(*host, id, MIN1 + 1).empty());
    // Elsewhere in time the animation still holds.
    EXPECT_EQ(param_value_at(*host, id, MIN1, 0), 50);
    EXPECT_EQ(param_value_at(*host, id, MIN1, 45), 80);
}

// The third write (Min2) fails at each of its steps in turn: Min1 and Max1 keep their new
// values, Min2 to Max3 are not written, and whatever was obtained is given back.
TEST_F(PanelThroughHost, AFailingSuiteCallStopsTheWriteBackAndKeepsTheEarlierValues) {
    struct Case {
        const char* call;
        int32_t nth;  // its call within the application: four acquisitions per write
    };
    const Case cases[] = {
        {"acquire_suite", 9},   {"effect_for_reference", 3}, {"stream_for_param", 3},
        {"stream_value_at", 3}, {"keyframe_count", 3},       {"set_stream_value", 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.call);
        start();
        set_params(RGB, 20, six(100, 140, 100, 140, 100, 140));
        click_view(*host, id, VIEW_PANEL, button(KEY));
        EXPECT_TRUE(add_fault(*host, Fault{k.call, k.nth, -77, 1}));
        CycleOutcome pick = click_view(*host, id, VIEW_LAYER, in_layer_view(DARK_X, SPECIAL_ROW));
        EXPECT_EQ(steps_text(pick), "cursor(0) click(0) render(517) draw(0) render(0) draw(0) ");
        EXPECT_EQ(ranges(), six(10, 10, 100, 140, 100, 140));
        EXPECT_EQ(stream_writes(*host).size(), 2u);
        EXPECT_EQ(host_counts(*host).suites, 0);
        EXPECT_TRUE(contract_faults(*host).empty()) << faults();
        // The sample is spent all the same.
        EXPECT_EQ(inverted_button(), -1);
        EXPECT_EQ(cursors(), std::vector<int32_t>(3, CURSOR_NONE));
    }
}

// A captured colour whose tool was dropped before the draw is consumed without a write.
TEST_F(PanelThroughHost, ASampleReadyWithNoToolArmedAppliesNothing) {
    set_params(RGB, 20, six(100, 140, 100, 140, 100, 140));
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, button(ADD));
    UiStep pick =
        send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CLICK, in_layer_view(DARK_X, SPECIAL_ROW));
    EXPECT_NE(pick.call.out_flags & OUT_RENDER_AGAIN, 0);
    EXPECT_EQ(send_command(*host, CMD_RENDER, id).result, RESULT_SAMPLE_TAKEN);
    // The armed button clicked again: the tool goes, the captured colour stays.
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, button(ADD));
    clear_stream_writes(*host);
    UiStep draw = send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW);
    EXPECT_EQ(draw.call.result, 0);
    EXPECT_EQ(draw.suite_writes, 0);
    EXPECT_NE(draw.call.out_flags & OUT_REDRAW_PANEL, 0);
    EXPECT_EQ(ranges(), six(100, 140, 100, 140, 100, 140));
    // Consumed: the next render renders, and a later draw applies nothing either.
    EXPECT_EQ(send_command(*host, CMD_RENDER, id).result, 0);
    EXPECT_EQ(send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW).suite_writes, 0);
}

TEST_F(PanelThroughHost, AButtonClickDropsAPickNotYetRenderedAndAWindowClickACapturedColour) {
    set_params(RGB, 20, six(100, 140, 100, 140, 100, 140));
    // Requested, then another button: the request is dropped, the new tool armed.
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, button(KEY));
    send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CLICK, in_layer_view(DARK_X, SPECIAL_ROW));
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, button(ADD));
    EXPECT_EQ(send_command(*host, CMD_RENDER, id).result, 0);
    EXPECT_EQ(inverted_button(), ADD);
    // Captured, then a click elsewhere: that colour is dropped and the new point taken.
    send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CLICK, in_layer_view(DARK_X, SPECIAL_ROW));
    EXPECT_EQ(send_command(*host, CMD_RENDER, id).result, RESULT_SAMPLE_TAKEN);
    send_ui_event(*host, id, VIEW_COMPOSITION, UI_EVENT_CLICK, in_comp_view(SPREAD_X, SPECIAL_ROW));
    EXPECT_EQ(send_command(*host, CMD_RENDER, id).result, RESULT_SAMPLE_TAKEN);
    EXPECT_EQ(send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW).suite_writes, 6);
    EXPECT_EQ(ranges(), six(10, 140, 100, 140, 100, 250));
}

TEST_F(PanelThroughHost, DragsSampleEachNewPointInsideThePreview) {
    const Point a = preview(20, 10);
    const Point b = preview(60, 30);
    const Point outside = preview(LAYER_W + 4, 10);  // between the preview and the buttons
    const Point gap = Point{static_cast<int16_t>(frame.top + 24),  // between buttons 0 and 1
                            button(KEY).h};
    // A mouse let go before the module first asks: a quicker click than our host's mouse
    // makes, whose first poll always finds the button still held at the press point.
    struct LetGo : MouseSource {
        Point at;
        bool still_down() override { return false; }
        Point position() override { return at; }
    };
    struct Case {
        const char* what;
        bool armed;
        Point press;
        std::vector<Point> path;  // the moves after the press
        int samples;
        Point last;  // the point whose colour the ranges end at
        bool let_go = false;
    };
    const Case cases[] = {
        {"pressed and released without moving: the press point", true, a, {}, 1, a},
        {"held still inside: one sample", true, a, {a, a, a}, 1, a},
        {"out and back in: each new point inside", true, a, {a, outside, a, b}, 3, b},
        {"pressed in the gap between buttons: samples once inside", true, gap, {gap, a}, 1, a},
        {"released before the first poll", true, a, {}, 0, {}, true},
        {"no tool armed", false, a, {a, b}, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        start();
        set_params(RGB, 20, six(100, 140, 100, 140, 100, 140));
        if (k.armed) click_view(*host, id, VIEW_PANEL, button(KEY));
        const RgbaImage before = panel_control_image(*host, id);
        UiStep drag;
        LetGo let_go;
        let_go.at = k.press;
        const int samples = samples_during([&] {
            drag = k.let_go ? send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, k.press, let_go)
                            : send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, k.press, k.path);
        });
        EXPECT_EQ(samples, k.samples);
        EXPECT_EQ(drag.handled, k.samples > 0);
        if (k.samples > 0) {
            const Rgb c = layer_colour(k.last.h - frame.left, k.last.v - frame.top);
            EXPECT_EQ(ranges(), six(c.r, c.r, c.g, c.g, c.b, c.b));
            EXPECT_EQ(drag.call.edited_params, (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
            // The preview's interior was redrawn with the new matte; its outline stayed.
            const RgbaImage after = panel_control_image(*host, id);
            EXPECT_NE(before.pixels, after.pixels);
            EXPECT_EQ(rgb_at(after, 0, 0), 0x000000);
        } else {
            EXPECT_EQ(ranges(), six(100, 140, 100, 140, 100, 140));
            EXPECT_TRUE(drag.call.edited_params.empty());
        }
        // Every drag ends with the tool dropped.
        EXPECT_EQ(inverted_button(), -1);
        EXPECT_EQ(cursors(), std::vector<int32_t>(3, CURSOR_NONE));
    }
}

// The divisor of the chroma length comes from the space of the drag itself, whatever the
// press before it left behind.
TEST_F(PanelThroughHost, EveryPressSetsTheChromaDivisorFromItsOwnSpace) {
    struct Case {
        const char* what;
        int32_t space_before;  // a press with no tool armed in this space first
        int32_t space;
        std::vector<int32_t> before;
        int32_t x;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"RGB after YUV: length 20 steps Min2 from 95 to 103", YUV, RGB,
         six(100, 200, 100, 200, 100, 200), GREENISH_X, six(100, 200, 103, 200, 100, 160)},
        {"YUV after RGB: length 6 puts Min2 on 98", RGB, YUV, six(70, 90, 100, 200, 100, 250),
         RED_X, six(76, 90, 98, 200, 100, 248)},
        {"Lab after RGB: length 6 on a and b", RGB, LAB, six(100, 255, 100, 200, 100, 150), WHITE_X,
         six(100, 251, 128, 200, 100, 128)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        start();
        set_params(k.space_before, 20, k.before);
        const Point inside = preview(k.x, SPECIAL_ROW);
        EXPECT_FALSE(
            send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, inside, {inside}).handled);
        set_params(k.space, 20, k.before);
        click_view(*host, id, VIEW_PANEL, button(SUBTRACT));
        send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, inside, {inside});
        EXPECT_EQ(ranges(), k.after);
    }
}

TEST_F(PanelThroughHost, ThePanelShowsTheFramedPreviewAndTheThreeButtons) {
    // Red 0..60 keyed sharply, green and blue whole: columns 0..30 black in the matte.
    set_params(RGB, 0, six(0, 60, 0, 255, 0, 255));
    redraw_panel(*host, id);
    const RgbaImage plain = panel_control_image(*host, id);
    ASSERT_EQ(plain.width, area.right - area.left);
    ASSERT_EQ(plain.height, frame.bottom - frame.top);

    // The preview: a black outline over its outermost ring, the matte inside.
    for (auto [x, y] : {std::pair{0, 0},
                        {LAYER_W - 1, 0},
                        {0, LAYER_H - 1},
                        {LAYER_W - 1, LAYER_H - 1},
                        {50, 0},
                        {0, 30}}) {
        EXPECT_EQ(rgb_at(plain, x, y), 0x000000u) << x << "," << y;
    }
    for (int32_t y = 1; y < 40; ++y) {
        for (int32_t x = 1; x < LAYER_W - 1; ++x) {
            EXPECT_EQ(rgb_at(plain, x, y), x <= 30 ? 0x000000u : 0xFFFFFFu) << x << "," << y;
        }
    }
    EXPECT_EQ(rgb_at(plain, LAYER_W, 10), 0xFFFFFFu);  // erased beside the preview

    // Each button outlined where the layout puts it, an icon inside, erased gaps between.
    std::vector<std::vector<uint32_t>> icons;
    for (int i = 0; i < PANEL_BUTTON_COUNT; ++i) {
        SCOPED_TRACE(i);
        const Rect b = button_in_area(i);
        const int32_t left = b.left, top = b.top, right = b.right - 1, bottom = b.bottom - 1;
        for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}}) {
            EXPECT_EQ(rgb_at(plain, x, y), 0x000000u) << x << "," << y;
        }
        EXPECT_EQ(rgb_at(plain, left - 1, top + 5), 0xFFFFFFu);
        EXPECT_EQ(rgb_at(plain, right + 1, top + 5), 0xFFFFFFu);
        if (i + 1 < PANEL_BUTTON_COUNT) {
            EXPECT_EQ(rgb_at(plain, left + 5, bottom + 2), 0xFFFFFFu);  // the gap below
        }
        std::vector<uint32_t> icon;
        int dark = 0;
        for (int32_t y = top + 1; y < bottom; ++y) {
            for (int32_t x = left + 1; x < right; ++x) {
                icon.push_back(rgb_at(plain, x, y));
                if (icon.back() == 0) ++dark;
            }
        }
        EXPECT_GT(dark, 20);
        EXPECT_LT(dark, static_cast<int>(icon.size()) / 2);
        icons.push_back(icon);
    }
    EXPECT_NE(icons[0], icons[1]);
    EXPECT_NE(icons[1], icons[2]);

    // Armed: only that button is inverted, pixel for pixel; the rest is as it was.
    click_view(*host, id, VIEW_PANEL, button(SUBTRACT));
    const RgbaImage armed = panel_control_image(*host, id);
    int changed_elsewhere = 0;
    for (int32_t y = 0; y < plain.height; ++y) {
        for (int32_t x = 0; x < plain.width; ++x) {
            const Rect b = button_in_area(SUBTRACT);
            const bool in_button = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
            if (in_button) {
                EXPECT_EQ(rgb_at(armed, x, y), rgb_at(plain, x, y) ^ 0xFFFFFFu) << x << "," << y;
            } else if (rgb_at(armed, x, y) != rgb_at(plain, x, y)) {
                ++changed_elsewhere;
            }
        }
    }
    EXPECT_EQ(changed_elsewhere, 0);
}
