// A zoomed-out viewer's picture: every step-th pixel of the whole composite, exactly.
#include <gtest/gtest.h>

#include <cstring>

#include "app/composite.h"
#include "serve/serve_app.h"

namespace {

// Colours and alphas that differ from pixel to pixel, a checker square edge included.
hostsim::RgbaImage keyed_frame(int32_t width, int32_t height) {
    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            // Byte 0 is the alpha. It steps by 37 a column and 11 a row modulo 256, so neighbours
            // differ: (1, 0) has 37, (0, 1) has 11, and (7, 0) wraps from 259 to 3.
            p[0] = static_cast<uint8_t>((x * 37 + y * 11) % 256);
            p[1] = static_cast<uint8_t>(x * 5);
            p[2] = static_cast<uint8_t>(y * 7);
            p[3] = static_cast<uint8_t>((x ^ y) * 3);
        }
    return image;
}

TEST(ReducedViews, EqualTheWholeCompositeAtTheirPixels) {
    huesift_app::Background checker;
    huesift_app::Background colour;
    colour.checker = false;
    colour.red = 250;
    colour.green = 3;
    colour.blue = 128;
    // At 53 x 37 most steps leave a partial last block in both directions, 16 x 16 divides evenly
    // at steps such as 2 and 4, and 1 x 9 keeps its single column at any step.
    for (const auto& [width, height] : {std::pair{53, 37}, std::pair{16, 16}, std::pair{1, 9}}) {
        const hostsim::RgbaImage keyed = keyed_frame(width, height);
        for (const huesift_app::Background& background : {checker, colour}) {
            hostsim::RgbaImage whole = huesift_app::composite_over(keyed, background);
            for (int32_t step = 1; step <= huesift_serve::SERVE_MAX_VIEW_STEP; ++step) {
                hostsim::RgbaImage reduced = huesift_app::composite_over(keyed, background, step);
                const hostsim::RgbaImage picked = huesift_serve::every_nth(whole, step);
                // The size rounds up, because pixel 0 always counts: 53 wide at step 4 gives 56 /
                // 4 = 14 columns, taken from x = 0, 4, ... 52. Rounding down would lose the column
                // at 52.
                ASSERT_EQ(reduced.width, (width + step - 1) / step);
                ASSERT_EQ(reduced.height, (height + step - 1) / step);
                ASSERT_EQ(picked.width, reduced.width);
                ASSERT_EQ(picked.height, reduced.height);
                // The largest coordinate read from the whole picture stays inside it, since (14 -
                // 1) * 4 = 52 is below 53.
                for (int32_t y = 0; y < reduced.height; ++y)
                    for (int32_t x = 0; x < reduced.width; ++x)
                        ASSERT_EQ(0, std::memcmp(hostsim::pixel8(reduced, x, y),
                                                 hostsim::pixel8(whole, x * step, y * step), 4))
                            << width << "x" << height << " step " << step << " at " << x << ","
                            << y;
                // The loop has tied the reduced picture to the whole one, so equal buffers here
                // prove every_nth as well.
                EXPECT_EQ(picked.pixels, reduced.pixels);
            }
        }
    }
}

}  // namespace
