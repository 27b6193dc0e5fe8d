/*
 * Blends each sampled pixel of a straight-alpha image, stored alpha first, over a flat colour or a
 * checkerboard, and returns a new opaque image. The input is left untouched.
 */
#include "app/composite.h"

namespace huesift_app {
namespace {

// Checkerboard squares of the composite, and their two greys.
constexpr int32_t CHECKER_SIZE = 16;
constexpr uint8_t CHECKER_LIGHT = 204;
constexpr uint8_t CHECKER_DARK = 136;

}  // namespace

hostsim::RgbaImage composite_over(const hostsim::RgbaImage& keyed, const Background& background,
                                  int32_t step) {
    if (step < 1) step = 1;
    // Rounds up so a partial last step still gives a pixel: 641 wide at step 4 gives 161, the last
    // from x = 640.
    const int32_t width = (keyed.width + step - 1) / step,
                  height = (keyed.height + step - 1) / step;
    hostsim::RgbaImage out = hostsim::make_rgba_image(width, height);
    for (int32_t oy = 0; oy < height; ++oy) {
        const int32_t y = oy * step;
        const uint8_t* row = keyed.pixels.data() + size_t(y) * keyed.width * 4;
        uint8_t* d = out.pixels.data() + size_t(oy) * width * 4;
        for (int32_t ox = 0; ox < width; ++ox, d += 4) {
            const int32_t x = ox * step;
            const uint8_t* s = row + size_t(x) * 4;
            uint8_t under[3] = {background.red, background.green, background.blue};
            if (background.checker) {
                // Uses source coordinates, so a reduced view shows the same squares, smaller.
                uint8_t grey =
                    ((x / CHECKER_SIZE + y / CHECKER_SIZE) % 2) ? CHECKER_DARK : CHECKER_LIGHT;
                under[0] = under[1] = under[2] = grey;
            }
            const unsigned a = s[0];
            d[0] = 255;
            // Adding 127 rounds to nearest: 200 over 100 at alpha 128 is 38427 / 255 = 150.
            for (int k = 0; k < 3; ++k)
                d[1 + k] = static_cast<uint8_t>((s[1 + k] * a + under[k] * (255 - a) + 127) / 255);
        }
    }
    return out;
}

}  // namespace huesift_app
