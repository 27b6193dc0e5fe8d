// Drawing the control, the preview blit, the cursor and the routing of UI events.
#include <gtest/gtest.h>

#include "panel/draw_fixture.h"

using namespace huesift;

namespace {

// Written as 0x00RRGGBB, the form pixel() returns, so screen reads compare directly with these.
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;
constexpr uint32_t RED = 0xFF0000;

TEST_F(PanelScreen, ButtonsFollowThePreviewWidthAndTheFrame) {
    struct Case {
        int32_t width;
        int16_t left, top;
    };
    // Case {40, 20, 10} puts button 1 at left 60 plus the gap and top 10 plus one pitch. Case {1,
    // 300, 7} runs past the 320-pixel screen and {179, -5, 100} starts left of it, so the stored
    // rectangles must not be clipped to the screen.
    const Case cases[] = {{180, 0, 0}, {40, 20, 10}, {1, 300, 7}, {179, -5, 100}};
    for (const Case& c : cases) {
        host.state.source_preview.width = c.width;
        host.set_event(UI_EVENT_DRAW, VIEW_PANEL, c.left, c.top);
        EXPECT_EQ(draw_tool_buttons(&host.event, &host.state), 0);
        for (int i = 0; i < PANEL_BUTTON_COUNT; ++i) {
            const Rect& r = host.state.tool_rects[i];
            const Rect want = button_rect_at(c.left, c.top, c.width, i);
            EXPECT_EQ(r.left, want.left) << c.width << " button " << i;
            EXPECT_EQ(r.right, want.right) << c.width << " button " << i;
            EXPECT_EQ(r.top, want.top) << c.width << " button " << i;
            EXPECT_EQ(r.bottom, want.bottom) << c.width << " button " << i;
        }
    }
}

TEST_F(PanelScreen, DrawShowsTheFramedMatteAndTheButtonsWithTheirIcons) {
    const RGBColor red = {65535, 0, 0};
    RGBForeColor(&red);  // the port's own colours: the icons ignore them, the frames use them
    // A failed ASSERT inside draw() returns from draw() only, so the checks below still run after
    // it.
    draw();

    const Rect expected_frame = preview_rect();
    EXPECT_EQ(host.state.preview_frame.top, expected_frame.top);
    EXPECT_EQ(host.state.preview_frame.left, expected_frame.left);
    EXPECT_EQ(host.state.preview_frame.bottom, expected_frame.bottom);
    EXPECT_EQ(host.state.preview_frame.right, expected_frame.right);
    for (int32_t y = 0; y < PREVIEW_H; ++y) {
        for (int32_t x = 0; x < PREVIEW_W; ++x) {
            const bool ring = x == 0 || y == 0 || x == PREVIEW_W - 1 || y == PREVIEW_H - 1;
            // The one-pixel frame replaces the outermost image pixels, and the interior is neither
            // shifted nor scaled: matte pixel (1, 1) holds 5, 7, 100 and must show as 0x050764 at
            // screen (21, 11).
            ASSERT_EQ(pixel(FRAME_LEFT + x, FRAME_TOP + y), ring ? RED : matte_on_screen(x, y))
                << x << "," << y;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const Rect b = button_rect(i);
        EXPECT_EQ(pixel(b.left, b.top), RED) << "button " << i << " framed";
        EXPECT_EQ(pixel(b.right - 1, b.bottom - 1), RED) << "button " << i << " framed";
        EXPECT_EQ(pixel(b.right, b.top), WHITE) << "button " << i << " is 26 wide";
        for (int j = 0; j < 3; ++j) {
            // The marks lie at columns 4, 7 and 10 and are two pixels wide, so they never overlap.
            // Button 1 must be black at column 7 and white at 4 and 10; a wrong icon, or the whole
            // icon strip copied from its start, fails here.
            EXPECT_EQ(pixel(b.left + icon_mark_x(j), b.top + 4), j == i ? BLACK : WHITE)
                << "button " << i << " shows icon " << i << ", not " << j;
        }
        EXPECT_EQ(pixel(b.left + 13, b.top + 15), WHITE);
    }
    // Erased: the gap beside the preview, between buttons, the frame's far corner.
    EXPECT_EQ(pixel(FRAME_LEFT + PREVIEW_W + 5, FRAME_TOP + 5), WHITE);
    EXPECT_EQ(pixel(button_rect(0).left + 5, button_rect(0).bottom + 2), WHITE);
    // The control's frame is 185 x 140, so offset (184, 139) is its last pixel, and the checks at
    // 185 and 140 read the first ones beyond it.
    EXPECT_EQ(pixel(FRAME_LEFT + 184, FRAME_TOP + 139), WHITE);
    // Nothing outside the frame.
    EXPECT_EQ(pixel(FRAME_LEFT - 1, FRAME_TOP), SCREEN_FILL);
    EXPECT_EQ(pixel(FRAME_LEFT + 185, FRAME_TOP), SCREEN_FILL);
    EXPECT_EQ(pixel(FRAME_LEFT, FRAME_TOP + 140), SCREEN_FILL);

    // Drawing must leave the port as it found it: foreground still the red set above, background
    // still white, and the same port current.
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    EXPECT_EQ(fore.red, 65535);
    EXPECT_EQ(fore.green, 0);
    EXPECT_EQ(back.blue, 65535);
    CGrafPtr current = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&current, &device);
    EXPECT_EQ(current, port);
}

TEST_F(PanelScreen, OnlyTheSelectedButtonIsInverted) {
    draw();
    std::vector<uint32_t> plain[3];
    for (int i = 0; i < 3; ++i) plain[i] = area(button_rect(i));
    // The selection moves on without a reset, so each draw must also repaint the button that the
    // previous one inverted. The TOOL_NONE pass shows that the baseline was taken with nothing
    // selected.
    for (int selected : {static_cast<int>(TOOL_NONE), 0, 1, 2}) {
        host.state.selected_tool = selected;
        draw();
        for (int i = 0; i < 3; ++i) {
            std::vector<uint32_t> expected = plain[i];
            if (i == selected) {
                // Inversion flips all 24 colour bits over the whole button, its frame included.
                for (uint32_t& p : expected) p ^= 0xFFFFFF;
            }
            EXPECT_EQ(area(button_rect(i)), expected) << "selected " << selected << " button " << i;
        }
    }
}

TEST_F(PanelScreen, ADrawOfAnyViewAppliesTheCapturedSampleFirst) {
    struct Case {
        int32_t view;
        int32_t panel_area;
        bool draws;
    };
    const Case cases[] = {{VIEW_COMPOSITION, PANEL_AREA_CONTROL, false},
                          {VIEW_LAYER, PANEL_AREA_CONTROL, false},
                          {VIEW_PANEL, 1, false},
                          {VIEW_PANEL, PANEL_AREA_CONTROL, true}};
    const Rect whole = {FRAME_TOP, FRAME_LEFT, FRAME_TOP + 140, FRAME_LEFT + 185};
    for (const Case& c : cases) {
        // Taken anew for each case, since a case that draws nothing must leave exactly these
        // pixels.
        const std::vector<uint32_t> before = area(whole);
        host.writes.clear();
        host.output.out_flags = 0;
        host.records[PARAM_COLOR_SPACE].u.value = SPACE_RGB;
        // Handling the event consumes the sample and disarms the tool, so each case has to set
        // them up again.
        host.state.sample_ready = 1;
        host.state.sample_tool = TOOL_SUBTRACT;
        host.state.selected_tool = TOOL_SUBTRACT;
        host.state.sampled_color[1] = 10;
        host.set_event(UI_EVENT_DRAW, c.view, FRAME_LEFT, FRAME_TOP, c.panel_area);
        EXPECT_EQ(handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event), 0);
        // Min and Max of three channels make six writes. The ranges carry over from case to case,
        // and the count must be six whether or not a bound moved.
        EXPECT_EQ(host.writes.size(), 6u) << "view " << c.view;
        EXPECT_EQ(host.state.sample_ready, 0);
        EXPECT_EQ(host.state.selected_tool, TOOL_NONE);
        EXPECT_EQ(host.state.sample_tool, TOOL_NONE);
        EXPECT_TRUE(host.output.out_flags & OUT_REDRAW_PANEL);
        EXPECT_TRUE(host.balanced());
        if (c.draws) {
            // This point is clear of the icon marks, so it is white when plain and black when
            // inverted. Painting the buttons before applying the sample would still show the
            // subtract button inverted.
            EXPECT_EQ(pixel(button_rect(2).left + 13, button_rect(2).top + 15), WHITE)
                << "drawn with no button inverted";
        } else {
            EXPECT_EQ(area(whole), before) << "view " << c.view << " draws nothing";
        }
    }
}

TEST_F(PanelScreen, AFailedWriteBackStillAnswersTheDrawWithSuccess) {
    host.state.sample_ready = 1;
    host.state.sample_tool = TOOL_KEY;
    host.records[PARAM_COLOR_SPACE].u.value = SPACE_RGB;
    // The second stream write fails with -33. The first has already landed, so one write is
    // recorded and none may follow it.
    ASSERT_TRUE(add_fault(host, {"set_stream_value", 2, -33}));
    draw();
    EXPECT_EQ(host.writes.size(), 1u);
    // The sample is dropped although its write-back failed, so a later draw does not try it again.
    EXPECT_EQ(host.state.sample_ready, 0);
    EXPECT_TRUE(host.balanced());
    EXPECT_EQ(pixel(FRAME_LEFT + 5, FRAME_TOP + 5), matte_on_screen(5, 5));
}

TEST_F(PanelScreen, AStateWithoutImagesOrIconsDrawsItsFrameOnly) {
    // What a failed initialisation leaves: images freed, no eyedropper surface.
    DisposeGWorld(host.state.tool_picture);
    // TearDown disposes of any surface still set here, so leaving the old pointer would dispose of
    // it twice.
    host.state.tool_picture = nullptr;
    // Only the pixels go; the width stays, because the buttons are placed from it and
    // button_rect() assumes 40.
    host.state.source_preview.pixels = nullptr;
    host.state.matte_preview.pixels = nullptr;
    host.state.selected_tool = TOOL_ADD;
    draw();
    EXPECT_EQ(pixel(FRAME_LEFT, FRAME_TOP), BLACK);
    EXPECT_EQ(pixel(FRAME_LEFT + 5, FRAME_TOP + 5), WHITE) << "no blit: erased";
    const Rect b0 = button_rect(0);
    EXPECT_EQ(pixel(b0.left, b0.top), BLACK);
    EXPECT_EQ(pixel(b0.left + icon_mark_x(0), b0.top + 4), WHITE) << "no icon copied";
    const Rect b1 = button_rect(1);
    // An erased cell is white and inverts to black. Had the icon been copied, its black mark would
    // have inverted to white.
    EXPECT_EQ(pixel(b1.left + icon_mark_x(1), b1.top + 4), BLACK) << "inverted, icon-less";
}

TEST_F(PanelScreen, BlitDrawsTheImageOrOnlyItsInterior) {
    // 5 x 4 pixels, rows 6 pixels apart; bytes alpha, red, green, blue.
    std::vector<uint8_t> pixels(6 * 4 * 4, 0);
    // Each pixel gets its own colour, for example (4, 3) gives 0x400037, so a shifted row or
    // column shows up. The padding column stays 0, which no image pixel uses.
    auto colour = [](int x, int y) { return static_cast<uint32_t>(0x100000 * x + 0x10 * y + 7); };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            uint8_t* p = &pixels[(y * 6 + x) * 4];
            const uint32_t c = colour(x, y);
            // Half alpha must not matter: the expected colours are unblended.
            p[0] = 0x80;
            p[1] = static_cast<uint8_t>(c >> 16);
            p[2] = static_cast<uint8_t>(c >> 8);
            p[3] = static_cast<uint8_t>(c);
        }
    }
    // Rows are 24 bytes apart although five pixels need only 20, so the blit has to honour the row
    // bytes.
    ImageWorld image = {0, pixels.data(), 24, 5, 4, nullptr};
    const HDC dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(hd_port_device_context(port)));

    // Rect lists top, left, bottom, right, while pixel() takes x first; this one covers x 200 to
    // 204 and y 100 to 103.
    const Rect whole = {100, 200, 104, 205};
    blit_preview(dc, &image, &whole);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(pixel(200 + x, 100 + y), colour(x, y)) << x << y;
    }
    EXPECT_EQ(pixel(205, 100), SCREEN_FILL);

    const Rect inner = {111, 201, 113, 204};  // one pixel inside (110, 200, 114, 205)
    // A target smaller than the image must crop, not scale: its top left pixel, screen (201, 111),
    // shows image pixel (1, 1), 0x100017.
    blit_preview(dc, &image, &inner);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool ring = x == 0 || y == 0 || x == 4 || y == 3;
            EXPECT_EQ(pixel(200 + x, 110 + y), ring ? SCREEN_FILL : colour(x, y)) << x << y;
        }
    }

    ImageWorld freed = image;
    freed.pixels = nullptr;
    const Rect elsewhere = {150, 10, 154, 15};
    // An image without pixels counts as success and leaves the screen alone.
    EXPECT_EQ(blit_preview(dc, &freed, &elsewhere), 0);
    EXPECT_EQ(pixel(10, 150), SCREEN_FILL);
}

TEST(PanelCursor, PickerWhileAToolIsArmed) {
    FakeHost host;
    host.set_space(SPACE_LAB);
    for (int tool : {static_cast<int>(TOOL_NONE), 0, 1, 2}) {
        for (int view : {0, 1, 2, 3}) {
            host.state.sample_tool = tool;
            host.set_event(UI_EVENT_CURSOR, view);
            // A marker value: finding 77 afterwards means the handler did not touch the cursor.
            host.event.cursor = 77;
            EXPECT_EQ(handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event),
                      0);
            // The armed sample_tool decides, not selected_tool, and views above 2 keep the cursor
            // they had.
            const int expected = view > 2 ? 77 : tool >= 0 ? CURSOR_PICKER : CURSOR_NONE;
            EXPECT_EQ(host.event.cursor, expected) << "tool " << tool << " view " << view;
        }
    }
}

// Starts without instance state, so that the allocation count tells which events try to build it.
class NoState : public ::testing::Test {
  protected:
    FakeHost host;
    void SetUp() override {
        host.set_space(SPACE_LAB);
        host.drop_state();
        // Building a state always fails here: the panel only sees the result.
        ASSERT_TRUE(add_fault(host, {"alloc_handle", 1, 0, INT32_MAX}));
    }
};

TEST_F(NoState, OtherEventKindsAndCursorsBuildNothing) {
    for (int kind : {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 100, -1}) {
        host.set_event(kind, VIEW_PANEL);
        host.event.cursor = 77;
        EXPECT_EQ(handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event), 0)
            << "kind " << kind;
        // The log is not cleared in this loop, so zero means that no kind so far has tried to
        // allocate.
        EXPECT_EQ(host.count("alloc_handle"), 0) << "kind " << kind;
        EXPECT_EQ(host.output.instance_handle, nullptr);
        EXPECT_EQ(host.event.result_flags, 0);
        // Without a state no tool can be armed, so the cursor event answers CURSOR_NONE without
        // building one.
        EXPECT_EQ(host.event.cursor, kind == UI_EVENT_CURSOR ? CURSOR_NONE : 77) << kind;
    }
}

TEST_F(NoState, ClickAndDrawBuildTheStateAndReportItsFailure) {
    for (int kind : {static_cast<int>(UI_EVENT_CLICK), static_cast<int>(UI_EVENT_DRAW)}) {
        // Cleared so that the single allocation expected below belongs to this kind alone.
        host.log.clear();
        host.output.out_flags = 0;
        host.set_event(kind, VIEW_PANEL);
        host.event.click_point = make_point(25, 15);
        // Unlike a failed write-back, which a draw answers with 0, a state that cannot be built is
        // returned as an error, with a message flagged and the event left unhandled.
        EXPECT_EQ(handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event),
                  RESULT_INIT_FAILED)
            << "kind " << kind;
        EXPECT_EQ(host.count("alloc_handle"), 1) << "kind " << kind;
        EXPECT_EQ(host.event.result_flags, 0) << "not handled";
        EXPECT_TRUE(host.output.out_flags & OUT_SHOW_MESSAGE);
    }
}

}  // namespace
