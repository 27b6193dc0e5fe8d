/*
 * Keys packed pixels by table lookup: membership turns each range into 256 entries, in_space turns
 * a colour into three channel values, and keyed_alpha combines the entries those values select.
 * keyed_frame converts each pixel itself, while preview_matte takes pixels that convert_in_place
 * has already converted. Where each division truncates or rounds is part of the result, so the
 * order of the arithmetic matters. The Lab curves are the only state kept between calls.
 */
#include "support/key_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace rules {

namespace {

// Floor division by a positive divisor, for the Lab steps whose sums can be negative.
int64_t floor_divide(int64_t n, int64_t d) {
    // C++ division truncates toward zero, so an inexact negative quotient is lowered by one:
    // -145868 / 262144 gives 0 and becomes -1.
    int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

uint8_t clamp_byte(int64_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A table under construction: every store is kept in order, later stores win, and positions
// outside 0..255 are dropped.  Unwritten entries stay -1 so that a gap in the rules shows.
struct Builder {
    std::array<int, 256> entry;
    Builder() { entry.fill(-1); }
    // The mask keeps stored values in 0..255, so -1 can only mean a position never written.
    void store(int position, int value) {
        if (position < 0 || position > 255) return;
        entry[static_cast<size_t>(position)] = value & 0xFF;
    }
    void fill(int from, int to, int value) {
        for (int p = from; p <= to; ++p) store(p, value);
    }
    // From `anchor` (value `start`) to `midpoint`, where the value is 127: a parabola flat at
    // the anchor.  The slope is a single-precision quotient, the square a double product.
    void half_ramp(int anchor, int start, int midpoint) {
        // n must not be 0, or the slope divides by zero; membership skips a ramp whose ends meet.
        // From 107 (start 0) to 117 the slope is 127 / 100, so d = 5 gives 31.75 and stores 31 at
        // 112. The float 1.28 is slightly low, so a ramp from 255 over 10 steps ends at 255 - 127
        // = 128.
        const int n = std::abs(midpoint - anchor);
        const int target = 127;
        const float slope =
            static_cast<float>(std::abs(target - start)) / static_cast<float>(n * n);
        const int direction = midpoint > anchor ? 1 : -1;
        for (int d = 0; d <= n; ++d) {
            const double product = static_cast<double>(d) * d * static_cast<double>(slope);
            const int step = static_cast<int>(product);  // toward zero
            int value = start;
            if (target > start) value = start + step;
            if (target < start) value = start - step;
            store(anchor + direction * d, value);
        }
    }
};

}  // namespace

Table membership(int bound_a, int bound_b, int fuzziness) {
    const int lo = std::min(bound_a, bound_b);
    const int hi = std::max(bound_a, bound_b);
    const int f = fuzziness;
    Builder b;
    // With lo 127 and fuzziness 20, outer is 107 and middle 117. Both ramps write 117 and the
    // second wins, leaving 128. When outer is below 0 no zeros are needed, and store drops the
    // part of the ramp outside the table.
    if (lo > 0) {
        const int outer = lo - f;
        const int middle = (outer + lo) / 2;
        if (outer > 0) b.fill(0, outer - 1, 0);
        if (middle > outer) b.half_ramp(outer, 0, middle);
        if (lo > middle) b.half_ramp(lo, 255, middle);
    }
    b.fill(lo, hi, 255);
    // Here the ramp from hi runs first, so the outer ramp decides the shared midpoint: with hi 127
    // and fuzziness 20, entry 137 ends at 126. Swapping the two calls would change the table.
    if (hi < 255) {
        const int outer = hi + f;
        const int middle = (hi + outer) / 2;
        if (middle > hi) b.half_ramp(hi, 255, middle);
        if (outer > middle) b.half_ramp(outer, 0, middle);
        if (outer < 255) b.fill(outer + 1, 255, 0);
    }
    Table t{};
    for (size_t i = 0; i < 256; ++i) {
        if (b.entry[i] < 0) throw std::logic_error("membership entry left unwritten");
        t[i] = static_cast<uint8_t>(b.entry[i]);
    }
    return t;
}

Channels yuv(uint8_t r, uint8_t g, uint8_t b) {
    // Each product is divided on its own, truncating toward zero, before the sums.
    const int y = 3 * r / 10 + 6 * g / 10 + b / 10;
    // For white this is -29 - 57 + 87 + 127 = 128, and y is 76 + 153 + 25 = 254. The sums stay
    // within a byte, so the masks change nothing.
    const int u = -15 * r / 128 + -29 * g / 128 + 44 * b / 128 + 127;
    const int v = 61 * r / 128 + -51 * g / 128 + -10 * b / 128 + 127;
    return {static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(u & 0xFF),
            static_cast<uint8_t>(v & 0xFF)};
}

namespace {

struct LabCurves {
    int linear[256];      // 8-bit code -> linear 0..4095
    int lightness[4097];  // linear 0..4096 -> lightness 0..4080
    LabCurves() {
        const double exponent = 1.0 / 0.5555555555555556;
        for (int i = 0; i < 256; ++i) {
            linear[i] = static_cast<int>(std::pow(i / 255.0, exponent) * 4095.0);
        }
        for (int i = 0; i <= 4096; ++i) {
            const double t = i / 4096.0;
            const double l = t > 0.008856 ? 116.0 * std::cbrt(t) - 16.0 : 903.3 * t;
            // The factor stretches lightness 0..100 to 0..4080, which is 255 * 16, so lab reaches
            // a byte by dividing by 16.
            lightness[i] = static_cast<int>(std::lround(l * 40.8));
        }
    }
};

const LabCurves& lab_curves() {
    static const LabCurves curves;
    return curves;
}

}  // namespace

Channels lab(uint8_t r8, uint8_t g8, uint8_t b8) {
    const LabCurves& c = lab_curves();
    const int64_t r = c.linear[r8], g = c.linear[g8], b = c.linear[b8];
    // Each row of weights adds up to 16384, so a grey gets x = y = z and 128 in both colour
    // channels, and no index exceeds 4095.
    const int64_t x = (7751 * r + 5452 * g + 3181 * b + 8192) / 16384;
    const int64_t y = (4008 * r + 11011 * g + 1365 * b + 8192) / 16384;
    const int64_t z = (379 * r + 2124 * g + 13881 * b + 8192) / 16384;
    const int64_t fx = c.lightness[x], fy = c.lightness[y], fz = c.lightness[z];
    const int64_t l = (fy + 8) / 16;
    // Adding half the divisor before the floor rounds to nearest: fx - fy = -10 gives -145868,
    // floored to -1, so a is 127.
    const int64_t a = floor_divide((fx - fy) * 27694 + 131072, 262144) + 128;
    const int64_t bb = floor_divide((fy - fz) * 22156 + 262144, 524288) + 128;
    return {clamp_byte(l), clamp_byte(a), clamp_byte(bb)};
}

Channels in_space(int space, uint8_t r, uint8_t g, uint8_t b) {
    if (space == 1) return lab(r, g, b);
    if (space == 2) return yuv(r, g, b);
    return {r, g, b};
}

uint8_t keyed_alpha(uint8_t m1, uint8_t m2, uint8_t m3, uint8_t alpha) {
    // Three memberships of 255 leave alpha 0; a single 0 leaves it unchanged. Both divisions
    // truncate: 128, 255, 255 with alpha 200 gives 127 * 200 / 255 = 99.
    const int keyed = m1 * m2 * m3 / 65025;
    return static_cast<uint8_t>((255 - keyed) * alpha / 255);
}

Tables tables_for(const Settings& s) {
    Tables t;
    for (int k = 0; k < 3; ++k) {
        t.t[k] = membership(s.bounds[2 * k], s.bounds[2 * k + 1], s.fuzziness);
    }
    return t;
}

std::vector<uint8_t> packed_pixels(const ImageWorld& image) {
    std::vector<uint8_t> out;
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return out;
    out.reserve(static_cast<size_t>(image.width) * image.height * 4);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + static_cast<ptrdiff_t>(y) * image.row_bytes;
        out.insert(out.end(), row, row + static_cast<size_t>(image.width) * 4);
    }
    return out;
}

std::vector<uint8_t> keyed_frame(const std::vector<uint8_t>& input, const Settings& settings) {
    const Tables t = tables_for(settings);
    std::vector<uint8_t> out = input;
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        const Channels c = in_space(settings.space, input[i + 1], input[i + 2], input[i + 3]);
        // Only alpha changes: the converted colour serves the lookup, and the output keeps its
        // original channels.
        out[i] = keyed_alpha(t.t[0][c.c1], t.t[1][c.c2], t.t[2][c.c3], input[i]);
    }
    return out;
}

void convert_in_place(std::vector<uint8_t>& pixels, int space) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const Channels c = in_space(space, pixels[i + 1], pixels[i + 2], pixels[i + 3]);
        pixels[i + 1] = c.c1;
        pixels[i + 2] = c.c2;
        pixels[i + 3] = c.c3;
    }
}

std::vector<uint8_t> preview_matte(const std::vector<uint8_t>& converted, const Settings& settings,
                                   uint8_t alpha0) {
    // settings.space is not consulted here, so the pixels must already be in that space.
    const Tables t = tables_for(settings);
    std::vector<uint8_t> out(converted.size());
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        const uint8_t grey = keyed_alpha(t.t[0][converted[i + 1]], t.t[1][converted[i + 2]],
                                         t.t[2][converted[i + 3]], converted[i]);
        out[i] = alpha0;
        out[i + 1] = out[i + 2] = out[i + 3] = grey;
    }
    return out;
}

}  // namespace rules
