// An independent check of the whole keying road: expected frames and preview mattes computed
// here straight from the written rules (own range tables, own YUV and Lab arithmetic in a
// different form, plain divisions), compared with render_command on random images and random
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
#include "keying/render_host.h"

using namespace huesift;

namespace {

using Table = std::array<uint8_t, 256>;

// ---- membership table, as a list of writes applied in order ------------------------------

struct Writer {
    Table t{};
    void put(int position, int value) {
        if (position >= 0 && position <= 255) t[position] = static_cast<uint8_t>(value & 0xFF);
    }
    // From `anchor` (value `from`) toward `midpoint`, where the value reaches 127.
    void half(int anchor, int from, int midpoint) {
        const int steps = anchor < midpoint ? midpoint - anchor : anchor - midpoint;
        const int distance = from > 127 ? from - 127 : 127 - from;
        const float slope = static_cast<float>(distance) / static_cast<float>(steps * steps);
        for (int d = 0; d <= steps; ++d) {
            const int change = static_cast<int>(std::trunc(double(d * d) * double(slope)));
            const int value = from < 127 ? from + change : (from > 127 ? from - change : from);
            put(anchor < midpoint ? anchor + d : anchor - d, value);
        }
    }
};

Table reference_table(int a, int b, int f) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    Writer w;
    if (lo > 0) {
        const int outer = lo - f;
        const int mid = (outer + lo) / 2;  // C++ division truncates toward zero
        for (int i = 0; i < outer; ++i) w.put(i, 0);
        if (mid > outer) w.half(outer, 0, mid);
        if (lo > mid) w.half(lo, 255, mid);
    }
    for (int i = lo; i <= hi; ++i) w.put(i, 255);
    if (hi < 255) {
        const int outer = hi + f;
        const int mid = (hi + outer) / 2;
        if (mid > hi) w.half(hi, 255, mid);
        if (outer > mid) w.half(outer, 0, mid);
        for (int i = outer + 1; i <= 255; ++i) w.put(i, 0);
    }
    return w.t;
}

// ---- colour spaces -----------------------------------------------------------------------

std::array<int, 3> reference_yuv(int r, int g, int b) {
    return {(3 * r / 10 + 6 * g / 10 + b / 10) & 0xFF,
            (-15 * r / 128 + -29 * g / 128 + 44 * b / 128 + 127) & 0xFF,
            (61 * r / 128 + -51 * g / 128 + -10 * b / 128 + 127) & 0xFF};
}

struct LabReference {
    int gamma[256];
    int lightness[4097];
    LabReference() {
        for (int i = 0; i < 256; ++i) {
            gamma[i] = static_cast<int>(std::pow(i / 255.0, 1.0 / 0.5555555555555556) * 4095.0);
        }
        for (int i = 0; i <= 4096; ++i) {
            const double t = i / 4096.0;
            const double l = t > 0.008856 ? 116.0 * std::pow(t, 1.0 / 3.0) - 16.0 : 903.3 * t;
            lightness[i] = static_cast<int>(std::floor(l * 40.8 + 0.5));
        }
    }
    // Floor of n / 2^shift, in doubles (every value here is exact in a double).
    static int floor_div(double n, int shift) {
        return static_cast<int>(std::floor(n / std::ldexp(1.0, shift)));
    }
    static int byte(int v) { return std::max(0, std::min(255, v)); }
    std::array<int, 3> operator()(int r8, int g8, int b8) const {
        const double r = gamma[r8], g = gamma[g8], b = gamma[b8];
        const int x = lightness[floor_div(7751 * r + 5452 * g + 3181 * b + 8192, 14)];
        const int y = lightness[floor_div(4008 * r + 11011 * g + 1365 * b + 8192, 14)];
        const int z = lightness[floor_div(379 * r + 2124 * g + 13881 * b + 8192, 14)];
        return {floor_div(y + 8, 4), byte(floor_div((x - y) * 27694.0 + 131072, 18) + 128),
                byte(floor_div((y - z) * 22156.0 + 262144, 19) + 128)};
    }
};

std::array<int, 3> channels(int32_t space, const uint8_t* p, const LabReference& lab) {
    if (space == SPACE_YUV) return reference_yuv(p[1], p[2], p[3]);
    if (space == SPACE_LAB) return lab(p[1], p[2], p[3]);
    return {p[1], p[2], p[3]};
}

int keyed_alpha(const Table* t, const std::array<int, 3>& c, int alpha) {
    const int keyed = t[0][c[0]] * t[1][c[1]] * t[2][c[2]] / 65025;
    return (255 - keyed) * alpha / 255;
}

TEST(IndependentCheck, RangeTablesMatchTheRules) {
    for (int f : {0, 1, 2, 3, 4, 5, 19, 20, 21, 100, 199, 200}) {
        for (int a = 0; a < 256; ++a) {
            for (int b = a; b < 256; ++b) {
                Table t;
                build_range_table(static_cast<int16_t>(b), static_cast<int16_t>(a), 255, 0,
                                  static_cast<int16_t>(f), t.data());
                ASSERT_EQ(t, reference_table(a, b, f)) << a << ".." << b << " fuzz " << f;
            }
        }
    }
}

TEST(IndependentCheck, RandomRendersInEverySpace) {
    const LabReference lab;
    std::mt19937 rng(77031);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int keyed_pixels = 0;
    for (int n = 0; n < 90; ++n) {
        const int32_t space = n % 3 + 1;
        SCOPED_TRACE("render " + std::to_string(n) + ", space " + std::to_string(space));
        RenderHost host;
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

        const Table tables[3] = {reference_table(bounds[0], bounds[1], host.value_fuzziness()),
                                 reference_table(bounds[2], bounds[3], host.value_fuzziness()),
                                 reference_table(bounds[4], bounds[5], host.value_fuzziness())};
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* in = layer_before.pixel(x, y);
                const uint8_t* out = host.frame.pixel(x, y);
                const int want = keyed_alpha(tables, channels(space, in, lab), in[0]);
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
                const auto c = channels(space, s, lab);
                const uint8_t* converted = host.source_preview.pixel(x, y);
                ASSERT_EQ(converted[0], s[0]);
                for (int k = 0; k < 3; ++k) ASSERT_EQ(converted[k + 1], c[k]) << x << "," << y;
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
