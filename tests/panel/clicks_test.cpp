// Clicks on the eyedropper buttons and in the windows, and drags over the preview.
#include "panel/clicks.h"

#include <gtest/gtest.h>

#include "panel/draw_fixture.h"
#include "panel/range_rules.h"

using namespace huesift;

namespace {

constexpr uint32_t WHITE = 0xFFFFFF;

// Clicks go through the real event handler against a fake host. The set-up draws the panel once
// and keeps the buttons' pixels as they look with no tool selected; later checks compare the
// screen with those copies, so a test sees both the state's tool fields and what the user would
// see.
class Clicks : public PanelScreen {
  protected:
    void SetUp() override {
        PanelScreen::SetUp();
        draw();  // lays out the buttons, as the host's first draw does
        // The copies must be taken before any tool is selected, since inverted() treats them as
        // the normal look.
        for (int i = 0; i < 3; ++i) plain[i] = area(button_rect(i));
    }
    // A click at window coordinates (h, v) in the given view.
    bool click(int32_t view, int16_t h, int16_t v, int32_t panel_area = PANEL_AREA_CONTROL) {
        host.set_event(UI_EVENT_CLICK, view, FRAME_LEFT, FRAME_TOP, panel_area);
        host.event.click_point = make_point(h, v);
        // The handler returns 0 for taken and refused clicks alike. Whether the click was taken is
        // told only by the EVENT_HANDLED bit.
        EXPECT_EQ(handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event), 0);
        return host.event.result_flags & EVENT_HANDLED;
    }
    bool click_button(int i) {
        const Rect b = button_rect(i);
        return click(VIEW_PANEL, static_cast<int16_t>(b.left + 3), static_cast<int16_t>(b.top + 3));
    }
    // Which buttons the screen shows inverted.
    std::vector<bool> inverted() {
        std::vector<bool> out;
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint32_t> now = area(button_rect(i));
            std::vector<uint32_t> flipped = plain[i];
            // Inversion is an exclusive or over the 24 colour bits, so 0x112233 turns into
            // 0xEEDDCC and a second inversion restores it. A button that is neither plain nor
            // fully inverted is reported as garbled.
            for (uint32_t& p : flipped) p ^= 0xFFFFFF;
            EXPECT_TRUE(now == plain[i] || now == flipped) << "button " << i << " garbled";
            out.push_back(now == flipped);
        }
        return out;
    }
    // The state keeps two tool fields, the selected tool and the one used for sampling. They are
    // expected to change together, so a test names both.
    void expect_tools(int selected, int armed) {
        EXPECT_EQ(host.state.selected_tool, selected);
        EXPECT_EQ(host.state.sample_tool, armed);
    }
    std::vector<uint32_t> plain[3];
};

TEST_F(Clicks, ButtonsArmSwitchAndToggleTheTools) {
    EXPECT_TRUE(click_button(1));
    expect_tools(1, 1);
    EXPECT_EQ(inverted(), (std::vector<bool>{false, true, false}));

    host.state.sample_requested = 1;  // a pick not yet answered is dropped by a button click
    host.state.sample_ready = 1;      // ... but a captured colour is left alone
    EXPECT_TRUE(click_button(0));
    expect_tools(0, 0);
    EXPECT_EQ(host.state.sample_requested, 0);
    EXPECT_EQ(host.state.sample_ready, 1);
    EXPECT_EQ(inverted(), (std::vector<bool>{true, false, false}));

    host.state.sample_requested = 1;
    // Clicking the button of the tool that is already selected switches it off, and the pending
    // pick goes with it.
    EXPECT_TRUE(click_button(0));
    expect_tools(TOOL_NONE, TOOL_NONE);
    EXPECT_EQ(host.state.sample_requested, 0);
    EXPECT_EQ(inverted(), (std::vector<bool>{false, false, false}));
    // With no tool left, the cursor over the composition must not be claimed either.
    host.set_event(UI_EVENT_CURSOR, VIEW_COMPOSITION);
    set_panel_cursor(&host.state, &host.event);
    EXPECT_EQ(host.event.cursor, CURSOR_NONE);
}

TEST_F(Clicks, ButtonHitTestUsesExclusiveEdges) {
    const Rect b2 = button_rect(2);
    struct Case {
        int16_t h, v;
        int tool;
    };
    const Case cases[] = {
        {b2.left, b2.top, 2},
        {static_cast<int16_t>(b2.right - 1), static_cast<int16_t>(b2.bottom - 1), 2},
        {b2.right, b2.top, TOOL_NONE},
        {b2.left, b2.bottom, TOOL_NONE},
        {b2.left, static_cast<int16_t>(b2.top - 1), TOOL_NONE},  // the gap above: a press
    };
    for (const Case& c : cases) {
        // Each case starts without a tool. Otherwise the second hit on button 2 would toggle it
        // off and look like a miss.
        host.state.selected_tool = TOOL_NONE;
        host.state.sample_tool = TOOL_NONE;
        draw();
        // A click that misses the buttons is handled as a press on the preview, which polls the
        // mouse. With zero polls it counts as released at once.
        host.still_down_polls = 0;
        click(VIEW_PANEL, c.h, c.v);
        EXPECT_EQ(host.state.selected_tool, c.tool) << c.h << "," << c.v;
    }
}

TEST_F(Clicks, WindowClickRecordsThePointInLayerCoordinates) {
    struct Case {
        int32_t view;
        std::vector<std::string> conversions;
        int32_t x, y;
    };
    // The fake view shows the image 3 right and 2 up of the window; the composition holds the
    // layer at half size.
    const Case cases[] = {
        {VIEW_COMPOSITION, {"view 458752,327680", "comp 1200/30 655360,196608"}, 20, 6},
        {VIEW_LAYER, {"view 458752,327680"}, 10, 3},
    };
    // Window point (7, 5) goes in as 16.16 fixed point, 458752 and 327680. The view moves it to
    // (10, 3), and for the composition the half-size layer doubles that to (20, 6). In the layer
    // view the first step is already the answer.
    for (const Case& c : cases) {
        host.conversions.clear();
        host.output.out_flags = 0;
        host.state.selected_tool = TOOL_SUBTRACT;
        host.state.sample_tool = TOOL_SUBTRACT;
        // Set beforehand so that the check below can tell a cleared flag from one that was never
        // set.
        host.state.sample_ready = 1;
        EXPECT_TRUE(click(c.view, 7, 5)) << "view " << c.view;
        EXPECT_EQ(host.conversions, c.conversions);
        EXPECT_EQ(host.state.sample_x, c.x * 65536);
        EXPECT_EQ(host.state.sample_y, c.y * 65536);
        EXPECT_EQ(host.state.sample_requested, 1);
        EXPECT_EQ(host.state.sample_ready, 0) << "an unapplied colour is dropped";
        EXPECT_TRUE(host.output.out_flags & OUT_RENDER_AGAIN);
        expect_tools(TOOL_SUBTRACT, TOOL_SUBTRACT);
        EXPECT_EQ(host.misuse, 0);
    }
    // A tool is selected in the state, yet the buttons still look plain, because nothing has been
    // drawn since the set-up.
    EXPECT_EQ(inverted(), (std::vector<bool>{false, false, false})) << "window clicks draw nothing";
}

TEST_F(Clicks, WindowClicksTheEffectDoesNotTake) {
    struct Case {
        const char* why;
        int32_t view;
        int tool;
        int32_t view_result, comp_result;
    };
    const Case cases[] = {
        {"no tool armed", VIEW_COMPOSITION, TOOL_NONE, 0, 0},
        {"no tool armed", VIEW_LAYER, TOOL_NONE, 0, 0},
        {"the view cannot convert the point", VIEW_LAYER, TOOL_KEY, 5, 0},
        {"the composition cannot convert the point", VIEW_COMPOSITION, TOOL_KEY, 0, 5},
        {"an unknown view", 3, TOOL_KEY, 0, 0},
    };
    for (const Case& c : cases) {
        host.output.out_flags = 0;
        host.state.sample_tool = c.tool;
        // An arbitrary mark: if a refused click wrote a point, 11 would be gone.
        host.state.sample_x = 11;
        host.state.sample_requested = 0;
        // Faults stay with the host between cases, so a failure meant for one conversion has to be
        // removed before the next case.
        clear_faults(host);
        if (c.view_result != 0) {
            ASSERT_TRUE(add_fault(host, {"view_point_to_image", 1, c.view_result}));
        }
        if (c.comp_result != 0) {
            ASSERT_TRUE(add_fault(host, {"comp_point_to_layer", 1, c.comp_result}));
        }
        EXPECT_FALSE(click(c.view, 7, 5)) << c.why;
        EXPECT_EQ(host.state.sample_x, 11) << c.why;
        EXPECT_EQ(host.state.sample_requested, 0) << c.why;
        EXPECT_EQ(host.output.out_flags, 0) << c.why;
    }
}

TEST_F(Clicks, PanelClicksOutsideTheControlAreDropped) {
    const Rect b0 = button_rect(0);
    // The same point as click_button(0) uses, which would select tool 0. Only the panel area
    // differs, so the area alone decides.
    EXPECT_FALSE(
        click(VIEW_PANEL, static_cast<int16_t>(b0.left + 3), static_cast<int16_t>(b0.top + 3), 1));
    expect_tools(TOOL_NONE, TOOL_NONE);
}

// ---- drags ------------------------------------------------------------------------------

class Drags : public Clicks {
  protected:
    void SetUp() override {
        Clicks::SetUp();
        host.records[PARAM_COLOR_SPACE].u.value = SPACE_RGB;
        // With no fuzziness a pixel is keyed out only when it lies exactly within the ranges, so
        // the matte can be checked pixel by pixel.
        host.records[PARAM_FUZZINESS].u.value = 0;
        for (int32_t y = 0; y < PREVIEW_H; ++y) {
            for (int32_t x = 0; x < PREVIEW_W; ++x) host.set_source_pixel(x, y, 255, 50, 50, 50);
        }
        host.set_source_pixel(5, 6, 255, 200, 100, 30);  // the colour under A
        host.set_source_pixel(30, 20, 255, 9, 8, 7);     // under B
        // A second pixel of A's colour away from A shows that the matte follows the colour and not
        // the clicked position.
        host.set_source_pixel(31, 20, 255, 200, 100, 30);
    }
    // Window coordinates of preview pixel (x, y).
    static Point at(int x, int y) {
        return make_point(static_cast<int16_t>(FRAME_LEFT + x),
                          static_cast<int16_t>(FRAME_TOP + y));
    }
    // Sets the tool directly instead of clicking, then draws so that its button really is
    // inverted. Only then does a later check for plain buttons prove that the release redrew them.
    void arm(int tool) {
        host.state.selected_tool = tool;
        host.state.sample_tool = tool;
        draw();
    }
    // A press at the first mouse position, held for `polls` polls over the rest.
    bool press(std::vector<Point> mouse, int polls) {
        host.mouse = std::move(mouse);
        host.still_down_polls = polls;
        // The first mouse position doubles as the click point, so the event and the polled mouse
        // agree at the start.
        const Point first = host.mouse.front();
        return click(VIEW_PANEL, first.h, first.v);
    }
    std::vector<std::pair<int32_t, int32_t>> preview_points(std::vector<std::pair<int, int>> xy) {
        std::vector<std::pair<int32_t, int32_t>> out;
        // The sampling call takes 16.16 fixed-point coordinates: preview pixel (5, 6) becomes
        // (327680, 393216).
        for (auto [x, y] : xy) out.push_back({x * 65536, y * 65536});
        return out;
    }
    void expect_ranges(std::vector<int> v) {
        // The six range parameters follow each other from PARAM_MIN1 as minimum and maximum of
        // each channel in turn.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(host.value(PARAM_MIN1 + i), v[i]) << "range " << i;
    }
};

// A Point lists its vertical coordinate first, so this is column 5, row 6 of the preview.
const Point A = {FRAME_TOP + 6, FRAME_LEFT + 5};
const Point B = {FRAME_TOP + 20, FRAME_LEFT + 30};
const Point OUTSIDE = {FRAME_TOP + 6, FRAME_LEFT + PREVIEW_W + 2};

TEST_F(Drags, HoldingStillSamplesOnceAndRedrawsTheInterior) {
    arm(TOOL_KEY);
    host.output.out_flags = 0;
    EXPECT_TRUE(press({A, A}, 5));
    // The button is held for five polls at the same place, but a repeated position is not sampled
    // again.
    EXPECT_EQ(host.samples, preview_points({{5, 6}}));
    EXPECT_EQ(host.sampled_source, &host.state.source_preview);
    expect_ranges({200, 200, 100, 100, 30, 30});
    // The host learns of the new values through these flags. Only the six ranges are marked;
    // fuzziness and colour space are left alone.
    for (int i = PARAM_MIN1; i <= PARAM_MAX3; ++i) {
        EXPECT_EQ(host.records[i].edit_flags, VALUE_EDITED);
    }
    EXPECT_EQ(host.records[PARAM_FUZZINESS].edit_flags, 0);
    EXPECT_EQ(host.value(PARAM_COLOR_SPACE), SPACE_RGB);
    EXPECT_EQ(host.output.out_flags, 0);

    // The matte follows the new ranges: only the picked colour is keyed out; alpha stays.
    EXPECT_EQ(host.matte_pixel(5, 6)[1], 0);
    EXPECT_EQ(host.matte_pixel(31, 20)[3], 0);
    EXPECT_EQ(host.matte_pixel(0, 0)[2], 255);
    EXPECT_EQ(host.matte_pixel(30, 20)[1], 255);
    EXPECT_EQ(host.matte_pixel(30, 20)[0], 255) << "byte 0 of the matte is not written";
    // The interior shows it, the outline drawn before stays.
    EXPECT_EQ(pixel(A.h, A.v), 0x000000u);
    // B's colour (9, 8, 7) is outside the new ranges, so it stays white.
    EXPECT_EQ(pixel(B.h, B.v), WHITE);
    EXPECT_EQ(pixel(FRAME_LEFT + 5, FRAME_TOP), 0x000000u) << "outline";
    EXPECT_EQ(pixel(FRAME_LEFT, FRAME_TOP + 6), 0x000000u) << "outline";

    // Released: the tool is dropped and no button is shown inverted.
    expect_tools(TOOL_NONE, TOOL_NONE);
    EXPECT_EQ(host.state.sample_requested, 0);
    EXPECT_EQ(inverted(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(host.event.result_flags & EVENT_HANDLED);
}

TEST_F(Drags, LeavingAndReenteringSamplesAtEveryNewPointInside) {
    arm(TOOL_ADD);
    host.set_bounds(100, 100, 100, 100, 100, 100);
    EXPECT_TRUE(press({A, A, A, OUTSIDE, OUTSIDE, A, B, B}, 7));
    // A is sampled once while the mouse rests there, not at all outside, once more on re-entry,
    // and then B once.
    EXPECT_EQ(host.samples, preview_points({{5, 6}, {5, 6}, {30, 20}}));
    // Adding (200, 100, 30) widens the ranges from 100 to 100..200, 100..100 and 30..100. Adding
    // (9, 8, 7) then lowers the three minimums to 9, 8 and 7.
    expect_ranges({9, 200, 8, 100, 7, 100});
    // Seven polls find the button down and the eighth finds it released.
    EXPECT_EQ(host.still_down_calls, 8) << "polled until the release";
}

TEST_F(Drags, EachToolRewritesTheRanges) {
    struct Case {
        int tool;
        int space;
        std::vector<int> ranges;
    };
    // The picked colour is (95, 93, 93) under A; fuzziness 20 and ranges 100..200.  Subtract in
    // Lab narrows the chroma by a third of the fuzziness, so 93 is out of its reach.
    const Case cases[] = {
        {TOOL_KEY, SPACE_LAB, {95, 95, 93, 93, 93, 93}},
        {TOOL_ADD, SPACE_LAB, {95, 200, 93, 200, 93, 200}},
        {TOOL_SUBTRACT, SPACE_LAB, {103, 200, 100, 200, 100, 200}},
        {TOOL_SUBTRACT, SPACE_YUV, {103, 200, 100, 200, 100, 200}},
        {TOOL_SUBTRACT, SPACE_RGB, {103, 200, 101, 200, 101, 200}},
    };
    host.set_source_pixel(5, 6, 255, 95, 93, 93);
    for (const Case& c : cases) {
        host.records[PARAM_FUZZINESS].u.value = 20;
        host.records[PARAM_COLOR_SPACE].u.value = c.space;
        host.set_bounds(100, 200, 100, 200, 100, 200);
        // The divisor is shared by the whole program. It is set to the wrong value for the space
        // here, so only the press can make the final check pass.
        chroma_fuzz_divisor = c.space == SPACE_RGB ? 3 : 1;  // the press must set it
        host.still_down_calls = 0;
        host.mouse_reads = 0;
        arm(c.tool);
        EXPECT_TRUE(press({A, A}, 1));
        expect_ranges(c.ranges);
        EXPECT_EQ(chroma_fuzz_divisor, c.space == SPACE_RGB ? 1 : 3);
    }
}

TEST_F(Drags, APressReleasedBeforeTheFirstPollSamplesNothingButDisarms) {
    arm(TOOL_SUBTRACT);
    host.state.sample_requested = 1;
    // The very first poll reports the button as released. The click counts as not handled, yet the
    // tool and the pending request are still dropped.
    EXPECT_FALSE(press({A}, 0));
    EXPECT_TRUE(host.samples.empty());
    expect_ranges({127, 127, 127, 127, 127, 127});
    expect_tools(TOOL_NONE, TOOL_NONE);
    EXPECT_EQ(host.state.sample_requested, 0);
    EXPECT_EQ(inverted(), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(host.event.result_flags & EVENT_HANDLED);
}

TEST_F(Drags, APressInTheGapOnlySamplesOnceInsideThePreview) {
    arm(TOOL_KEY);
    const Rect b0 = button_rect(0);
    const Point gap =
        make_point(static_cast<int16_t>(b0.left + 4), static_cast<int16_t>(b0.bottom + 2));
    // The press starts below button 0 and misses it, so it becomes a drag. The three polls read
    // the gap, a point outside and A, and only A gives a sample.
    EXPECT_TRUE(press({gap, gap, OUTSIDE, A}, 3));
    EXPECT_EQ(host.samples, preview_points({{5, 6}}));
    expect_tools(TOOL_NONE, TOOL_NONE);
}

TEST_F(Drags, ASamplingFailureEndsTheDragAsAReleaseWould) {
    arm(TOOL_KEY);
    ASSERT_TRUE(add_fault(host, {"sample_image8", 1, -50}));
    EXPECT_TRUE(press({A, A, B}, 10));
    EXPECT_EQ(host.samples.size(), 1u);
    // The failed call ends the loop at once, although nine more polls would have found the button
    // down.
    EXPECT_EQ(host.still_down_calls, 1);
    expect_ranges({127, 127, 127, 127, 127, 127});
    expect_tools(TOOL_NONE, TOOL_NONE);
    EXPECT_EQ(inverted(), (std::vector<bool>{false, false, false}));
    // The event still counts as handled, unlike a press released before any sample was tried.
    EXPECT_TRUE(host.event.result_flags & EVENT_HANDLED);
}

TEST_F(Drags, WithNoToolArmedAPressOnlySetsTheDivisor) {
    for (int space :
         {static_cast<int>(SPACE_RGB), static_cast<int>(SPACE_LAB), static_cast<int>(SPACE_YUV)}) {
        host.records[PARAM_COLOR_SPACE].u.value = space;
        chroma_fuzz_divisor = space == SPACE_RGB ? 3 : 1;
        // A recognisable frame that a redraw or the start of a drag would overwrite.
        host.state.preview_frame = {1, 2, 3, 4};
        const Rect whole = {FRAME_TOP, FRAME_LEFT, FRAME_TOP + 140, FRAME_LEFT + 185};
        // The whole control is compared, preview and buttons together, so any drawing at all would
        // show.
        const std::vector<uint32_t> before = area(whole);
        EXPECT_FALSE(press({A, A}, 3));
        EXPECT_EQ(chroma_fuzz_divisor, space == SPACE_RGB ? 1 : 3);
        // Without a tool the handler leaves before it looks at the mouse, even though three polls
        // were on offer.
        EXPECT_EQ(host.mouse_reads, 0u);
        EXPECT_EQ(host.still_down_calls, 0);
        EXPECT_TRUE(host.samples.empty());
        EXPECT_EQ(host.state.preview_frame.top, 1) << "left as it was";
        EXPECT_EQ(area(whole), before) << "nothing redrawn";
    }
}

TEST_F(Drags, AStateWithoutPreviewImagesSamplesNothing) {
    arm(TOOL_KEY);
    // The pointers are cleared after arm, whose drawing still had the images. The press then has
    // nothing to sample, but its release must drop the tool all the same.
    host.state.source_preview.pixels = nullptr;
    host.state.matte_preview.pixels = nullptr;
    EXPECT_FALSE(press({A, A, B}, 3));
    EXPECT_TRUE(host.samples.empty());
    expect_ranges({127, 127, 127, 127, 127, 127});
    expect_tools(TOOL_NONE, TOOL_NONE);
}

}  // namespace
