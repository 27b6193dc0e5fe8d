// A panel on screen: the fake host plus a real window port over a framebuffer, made current as
// the host does for panel events, and an eyedropper surface whose three icons carry one mark
// each at a different place, so that a test can tell which icon landed in which button.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "hostdraw/draw_control.h"
#include "panel/panel.h"
#include "support/fake_host.h"

constexpr int32_t SCREEN_WIDTH = 320;
constexpr int32_t SCREEN_HEIGHT = 200;
// Differs from the white, black and red that drawing produces, so a screen pixel that still holds
// it was not painted.
constexpr uint32_t SCREEN_FILL = 0x123456;
constexpr int16_t FRAME_LEFT = 20;
constexpr int16_t FRAME_TOP = 10;
constexpr int32_t PREVIEW_W = 40;
constexpr int32_t PREVIEW_H = 30;

// Icon i carries a 2 x 2 mark at (4 + 3i, 4) in its own cell.
inline int32_t icon_mark_x(int i) {
    // Marks start at x = 4, 7 and 10 and are 2 wide, so no two overlap and each position
    // identifies one icon.
    return 4 + 3 * i;
}

class PanelScreen : public ::testing::Test {
  protected:
    FakeHost host;
    std::vector<uint8_t> screen;
    CGrafPtr port = nullptr;

    // The order matters: the port is made current before make_tool_picture, which saves and
    // restores the current port, and the library counts are taken last so that the port and the
    // icon surface belong to the baseline.
    void SetUp() override {
        screen.assign(SCREEN_WIDTH * SCREEN_HEIGHT * 4, 0);
        // The bytes run blue, green, red with the fourth left at 0, so a fresh pixel is 0x56,
        // 0x34, 0x12, 0 and reads back as SCREEN_FILL.
        for (size_t i = 0; i < screen.size(); i += 4) {
            screen[i] = SCREEN_FILL & 0xFF;
            screen[i + 1] = (SCREEN_FILL >> 8) & 0xFF;
            screen[i + 2] = (SCREEN_FILL >> 16) & 0xFF;
        }
        port = hd_new_window_port(screen.data(), SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH * 4);
        ASSERT_NE(port, nullptr);
        SetGWorld(port, nullptr);
        host.view.port = port;
        host.device_context = hd_port_device_context(port);

        host.set_space(huesift::SPACE_LAB);
        host.make_previews(PREVIEW_W, PREVIEW_H, (PREVIEW_W + 3) * 4);
        for (int32_t y = 0; y < PREVIEW_H; ++y) {
            for (int32_t x = 0; x < PREVIEW_W; ++x) {
                uint8_t* p = host.matte_pixel(x, y);
                // The largest values are 39 * 5 = 195 and 29 * 7 = 203, so neither byte wraps and
                // no two pixels are equal; a shifted or flipped blit therefore shows as a
                // mismatch.
                p[0] = 255;
                p[1] = static_cast<uint8_t>(x * 5);
                p[2] = static_cast<uint8_t>(y * 7);
                p[3] = 100;
            }
        }
        make_tool_picture();
        host.set_event(UI_EVENT_DRAW, VIEW_PANEL, FRAME_LEFT, FRAME_TOP);
        hd_get_counts(&counts_before);
    }

    // The port is taken out of use before it is disposed of. A test that frees the icon surface
    // itself must null tool_picture, or it would be disposed of twice here.
    void TearDown() override {
        if (host.state.tool_picture != nullptr) DisposeGWorld(host.state.tool_picture);
        SetGWorld(nullptr, nullptr);
        hd_dispose_window_port(port);
        HdCounts counts;
        hd_get_counts(&counts);
        EXPECT_EQ(counts.misuse, counts_before.misuse)
            << "the drawing library saw a call on a bad object";
        EXPECT_EQ(counts.locked_pixels, counts_before.locked_pixels);
        EXPECT_EQ(counts.surfaces, counts_before.surfaces - 1) << "only the icon surface went";
    }

    // Builds a strip 76 wide with cells 25 apart, erased to white and then inverted at the marks,
    // which land at x = 4, 32 and 60. The current port is switched only for the drawing and put
    // back afterwards.
    void make_tool_picture() {
        Rect bounds = {0, 0, 22, 76};
        GWorldPtr surface = nullptr;
        ASSERT_EQ(NewGWorld(&surface, 1, &bounds, nullptr, nullptr, 0), 0);
        CGrafPtr saved = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&saved, &device);
        SetGWorld(surface, nullptr);
        EraseRect(&bounds);
        for (int i = 0; i < 3; ++i) {
            const int16_t x = static_cast<int16_t>(25 * i + icon_mark_x(i));
            Rect mark = {4, x, 6, static_cast<int16_t>(x + 2)};
            MacInvertRect(&mark);
        }
        SetGWorld(saved, device);
        host.state.tool_picture = surface;
    }

    // 0x00RRGGBB of the screen at window coordinates.
    uint32_t pixel(int32_t x, int32_t y) {
        return static_cast<uint32_t>(hd_port_pixel(port, x, y));
    }
    std::vector<uint32_t> area(const Rect& r) {
        std::vector<uint32_t> out;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) out.push_back(pixel(x, y));
        }
        return out;
    }
    // Button i of a control at (left, top) beside a preview `preview_width` wide, as the
    // panel's layout puts it (host/panel_layout.h).
    static Rect button_rect_at(int32_t left, int32_t top, int32_t preview_width, int i) {
        const auto l = static_cast<int16_t>(left + preview_width + PANEL_BUTTON_GAP);
        const auto t = static_cast<int16_t>(top + PANEL_BUTTON_PITCH * i);
        return Rect{t, l, static_cast<int16_t>(t + PANEL_BUTTON_HEIGHT),
                    static_cast<int16_t>(l + PANEL_BUTTON_WIDTH)};
    }
    static Rect button_rect(int i) { return button_rect_at(FRAME_LEFT, FRAME_TOP, PREVIEW_W, i); }
    static Rect preview_rect() {
        return Rect{FRAME_TOP, FRAME_LEFT, static_cast<int16_t>(FRAME_TOP + PREVIEW_H),
                    static_cast<int16_t>(FRAME_LEFT + PREVIEW_W)};
    }
    // What the matte pixel (x, y) looks like on screen.
    uint32_t matte_on_screen(int32_t x, int32_t y) {
        const uint8_t* p = host.matte_pixel(x, y);
        return static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    void draw() {
        host.set_event(UI_EVENT_DRAW, VIEW_PANEL, FRAME_LEFT, FRAME_TOP);
        ASSERT_EQ(
            huesift::handle_ui_event(&host.input, &host.output, host.params, nullptr, &host.event),
            0);
    }

    HdCounts counts_before = {};
};
