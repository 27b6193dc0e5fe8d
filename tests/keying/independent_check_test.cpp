// An independent check of the whole keying road: expected frames and preview mattes computed
// straight from the written rules by the tests' oracle (its own range tables, YUV and Lab
// arithmetic, plain divisions), compared with render_command on random images and random
// parameters in all three colour spaces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "keying/range_table.h"
#include "keying/render.h"
#include "support/fake_host.h"
#include "support/key_rules.h"

using namespace huesift;

namespace {

// The oracle's channels of a pixel (alpha, red, green, blue) in a colour space.
rules::Channels channels(int32_t space, const uint8_t* p) {
    return rules::in_space(space, p[1], p[2], p[3]);
}

uint8_t keyed_alpha(const rules::Table* t, const rules::Channels& c, uint8_t alpha) {
    return rules::keyed_alpha(t[0][c.c1], t[1][c.c2], t[2][c.c3], alpha);
}

TEST(IndependentCheck, RangeTablesMatchTheRules) {
    for (int f : {0, 1, 2, 3, 4, 5, 19, 20, 21, 100, 199, 200}) {
        for (int a = 0; a < 256; ++a) {
            for (int b = a; b < 256; ++b) {
                rules::Table t;
                build_range_table(static_cast<int16_t>(b), static_cast<int16_t>(a), 255, 0,
                                  static_cast<int16_t>(f), t.data());
                ASSERT_EQ(t, rules::membership(a, b, f)) << a << ".." << b << " fuzz " << f;
            }
        }
    }
}

TEST(IndependentCheck, RandomRendersInEverySpace) {
    std::mt19937 rng(77031);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int keyed_pixels = 0;
    for (int n = 0; n < 90; ++n) {
        const int32_t space = n % 3 + 1;
        SCOPED_TRACE("render " + std::to_string(n) + ", space " + std::to_string(space));
        FakeHost host;
        const int32_t w = pick(1, 40), h = pick(1, 30);
        host.make_layer(w, h, 4 * w + 4 * pick(0, 3), 4 * w + pick(0, 9));
        const int32_t pw = pick(1, 12), ph = pick(1, 9);
        host.make_previews(pw, ph, 4 * pw + 4 * pick(0, 2));
        host.set_space(space);
        int bounds[6];
        for (int& b : bounds) b = pick(0, 255);
        host.set_ranges(pick(0, 200), bounds[0], bounds[1], bounds[2], bounds[3], bounds[4],
                        bounds[5]);
        // Colours drawn mostly from a few base colours plus noise, so that many pixels fall
        // inside or on the borders of the ranges.
        std::vector<std::array<int, 3>> bases(4);
        for (auto& base : bases) base = {pick(0, 255), pick(0, 255), pick(0, 255)};
        host.layer.fill([&](int32_t, int32_t, uint8_t* p) {
            const auto& base = bases[pick(0, 3)];
            p[0] = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : 255);
            for (int c = 0; c < 3; ++c) {
                p[c + 1] =
                    static_cast<uint8_t>(std::max(0, std::min(255, base[c] + pick(-40, 40))));
            }
        });
        const TestImage layer_before = host.layer;

        ASSERT_EQ(render_command(&host.input, &host.output, host.params, &host.frame.world), 0);

        const rules::Table tables[3] = {
            rules::membership(bounds[0], bounds[1], host.value_fuzziness()),
            rules::membership(bounds[2], bounds[3], host.value_fuzziness()),
            rules::membership(bounds[4], bounds[5], host.value_fuzziness())};
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* in = layer_before.pixel(x, y);
                const uint8_t* out = host.frame.pixel(x, y);
                const int want = keyed_alpha(tables, channels(space, in), in[0]);
                ASSERT_EQ(out[0], want) << "frame " << x << "," << y;
                ASSERT_EQ(std::memcmp(out + 1, in + 1, 3), 0) << "frame " << x << "," << y;
                keyed_pixels += want != in[0];
            }
        }
        ASSERT_TRUE(host.frame.guards_intact());
        ASSERT_EQ(host.layer.bytes, layer_before.bytes);

        // The preview: the fake host's scaled copy, converted, keyed into bytes 1..3.
        TestImage copy = host.source_preview;
        nearest_scale(layer_before.world, copy.world);
        for (int32_t y = 0; y < ph; ++y) {
            for (int32_t x = 0; x < pw; ++x) {
                const uint8_t* s = copy.pixel(x, y);
                const rules::Channels c = channels(space, s);
                const uint8_t* converted = host.source_preview.pixel(x, y);
                ASSERT_EQ(converted[0], s[0]);
                const uint8_t want[3] = {c.c1, c.c2, c.c3};
                for (int k = 0; k < 3; ++k) ASSERT_EQ(converted[k + 1], want[k]) << x << "," << y;
                const int grey = keyed_alpha(tables, c, s[0]);
                const uint8_t* m = host.matte_preview.pixel(x, y);
                for (int k = 1; k < 4; ++k) ASSERT_EQ(m[k], grey) << "matte " << x << "," << y;
            }
        }
    }
    // The check means something only if the ranges really keyed pixels.
    EXPECT_GT(keyed_pixels, 1000);
}

}  // namespace
