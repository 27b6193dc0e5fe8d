// The scenario set's layer, tables and result form, shared by the host-level scenarios
// (scenarios.cpp: the module's commands and UI events sent by hand) and the session-level script
// (tests/support/session_script.h: the same renders, drags and picks through the session every
// front end drives, in this process or through the bridge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostsim/hostsim.h"

namespace scenarios {

// Bytes as the results write them: two lowercase hex digits each.
inline std::string hex(const uint8_t* bytes, size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

// A layer with every kind of pixel the keying sees: smooth ramps, hard edges, greys and
// partly and fully transparent pixels, at an odd size so rows have no convenient width.
inline hostsim::RgbaImage test_layer(int32_t width, int32_t height) {
    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            p[0] = static_cast<uint8_t>((x + y) % 23 == 0 ? 0 : (x % 17 == 0 ? 128 : 255));
            p[1] = static_cast<uint8_t>(x * 255 / (width - 1));
            p[2] = static_cast<uint8_t>(y * 255 / (height - 1));
            p[3] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) != 0 ? 200 : (x * y) & 255);
            if (y > height * 3 / 4) p[1] = p[2] = p[3] = static_cast<uint8_t>(x * 2);
        }
    }
    return image;
}

// The layer is smaller than the preview's 180 x 135 box, so the preview is the layer's size.
constexpr int32_t LAYER_W = 97;
constexpr int32_t LAYER_H = 61;

// Renders and the panel in each colour space, with ranges that cut through the layer (spaces
// as the effect numbers them: 1 Lab, 2 YUV, 3 RGB).
struct RenderCase {
    const char* name;
    int32_t space;
    int32_t fuzziness;
    int32_t ranges[6];
};
constexpr RenderCase RENDER_CASES[] = {
    {"lab", 1, 30, {40, 200, 100, 160, 90, 170}},     {"yuv", 2, 45, {30, 180, 90, 150, 110, 200}},
    {"rgb", 3, 12, {20, 230, 0, 120, 60, 255}},       {"rgb_sharp", 3, 0, {64, 64, 0, 255, 0, 255}},
    {"lab_widest", 1, 200, {0, 255, 0, 255, 0, 255}},
};

// A drag's points over the preview, as (row, column) in it: inside, a step that does not
// move, then out past its right edge and back in near its bottom-left corner.
constexpr int16_t DRAG_STEPS[][2] = {{20, 30}, {25, 60}, {25, 60}, {40, 90}, {30, 120}, {58, 3}};

// A pick's layer pixel for each eyedropper, as (row, column).
constexpr int16_t PICK_POINTS[][2] = {{30, 40}, {5, 90}, {55, 12}};

}  // namespace scenarios
