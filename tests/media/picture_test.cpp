// The picture conversions, checked against their rules stated independently (exact rational
// arithmetic in double, which is exact for these domains), exhaustively where the domain allows.
#include "media/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using media::Picture;
using media::SampleType;

// One row of pixels, R, G, B, A each, of any type; samples given as doubles are stored as the
// type's own value (integers, or half and float bits from the float value).
Picture row_picture(SampleType type, const std::vector<double>& rgba, bool has_alpha = true,
                    bool premultiplied = false) {
    Picture p = media::make_picture(int(rgba.size() / 4), 1, type);
    p.has_alpha = has_alpha;
    p.premultiplied = premultiplied;
    for (size_t i = 0; i < rgba.size(); ++i) {
        switch (type) {
            case SampleType::UINT8:
                p.samples8[i] = uint8_t(rgba[i]);
                break;
            case SampleType::UINT16:
                p.samples16[i] = uint16_t(rgba[i]);
                break;
            case SampleType::HALF:
                p.samples16[i] = media::float_to_half(float(rgba[i]));
                break;
            case SampleType::FLOAT:
                p.samples32[i] = float(rgba[i]);
                break;
        }
    }
    return p;
}

// A row of pixels of one type with every sample given by bit pattern or integer value.
Picture bits_picture(SampleType type, const std::vector<uint32_t>& rgba) {
    Picture p = media::make_picture(int(rgba.size() / 4), 1, type);
    p.has_alpha = true;
    for (size_t i = 0; i < rgba.size(); ++i) {
        if (type == SampleType::UINT8) p.samples8[i] = uint8_t(rgba[i]);
        if (type == SampleType::UINT16 || type == SampleType::HALF)
            p.samples16[i] = uint16_t(rgba[i]);
        if (type == SampleType::FLOAT) std::memcpy(&p.samples32[i], &rgba[i], 4);
    }
    return p;
}

// Grey pixels 0..count-1, opaque.
Picture grey_ramp(SampleType type, uint32_t count) {
    std::vector<uint32_t> rgba;
    for (uint32_t v = 0; v < count; ++v) rgba.insert(rgba.end(), {v, v, v, count - 1});
    return bits_picture(type, rgba);
}

// An alpha layer (ARGB bytes) with these alphas.
std::vector<uint8_t> alpha_layer(const std::vector<int>& alphas) {
    std::vector<uint8_t> argb(alphas.size() * 4, 77);
    for (size_t i = 0; i < alphas.size(); ++i) argb[i * 4] = uint8_t(alphas[i]);
    return argb;
}

// The integer nearest to num / den (num, den >= 0), halves up.
int64_t nearest(double num, double den) {
    return int64_t(std::floor(num / den + 0.5));
}

// True when no finite half next to `bits` (a positive finite half) is closer to `exact`.
bool is_nearest_half(uint16_t bits, double exact) {
    const double got = media::half_to_float(bits);
    for (int d : {-1, 1}) {
        if (bits + d < 0 || bits + d >= 0x7c00) continue;
        if (std::abs(media::half_to_float(uint16_t(bits + d)) - exact) < std::abs(got - exact))
            return false;
    }
    return true;
}

TEST(UnitRoundingTest, NearestHalvesUpClampedAndNanIsZero) {
    // Every half value: within half a step of v * 255, and in order.
    int previous8 = -1, previous16 = -1;
    for (uint32_t h = 0; h < 0x7c00; ++h) {  // positive finite halves, ascending
        const double v = media::half_to_float(uint16_t(h));
        const int b = media::unit_to_uint8(v);
        const int w = media::unit_to_uint16(v);
        const double d8 = std::min(v, 1.0) * 255, d16 = std::min(v, 1.0) * 65535;
        ASSERT_LE(std::abs(b - d8), 0.5) << h;
        ASSERT_LE(std::abs(w - d16), 0.5) << h;
        ASSERT_GE(b, previous8);
        ASSERT_GE(w, previous16);
        previous8 = b;
        previous16 = w;
    }
    EXPECT_EQ(media::unit_to_uint8(0.5), 128);  // 127.5, the only tie: halves go up
    EXPECT_EQ(media::unit_to_uint16(0.5), 32768);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(media::unit_to_uint8(float(k) / 255.0f), k);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {nan, -inf, -1.0, -0.0, 0.0}) {
        EXPECT_EQ(media::unit_to_uint8(v), 0) << v;
        EXPECT_EQ(media::unit_to_uint16(v), 0) << v;
    }
    for (double v : {1.0, 1.5, 1e30, inf}) {
        EXPECT_EQ(media::unit_to_uint8(v), 255) << v;
        EXPECT_EQ(media::unit_to_uint16(v), 65535) << v;
    }
}

TEST(UnitRoundingTest, SixteenToEightBitsIsNearest) {
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(media::uint16_to_uint8(uint16_t(v)), nearest(v, 257)) << v;
}

TEST(HostLayerTest, IntegerPicturesStraightAndPremultiplied) {
    // uint8: every colour at every alpha, straight and premultiplied.
    std::vector<double> rgba;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            rgba.insert(rgba.end(), {double(c), double(255 - c), 0, double(a)});
    const auto straight = media::to_host_layer(row_picture(SampleType::UINT8, rgba));
    const auto premultiplied =
        media::to_host_layer(row_picture(SampleType::UINT8, rgba, true, true));
    for (int i = 0; i < 65536; ++i) {
        const int a = i / 256, c = i % 256;
        ASSERT_EQ(straight.pixels[i * 4], a);
        ASSERT_EQ(straight.pixels[i * 4 + 1], c);
        ASSERT_EQ(straight.pixels[i * 4 + 2], 255 - c);
        ASSERT_EQ(premultiplied.pixels[i * 4], a);
        const int expected = a == 0 ? c : int(std::min<int64_t>(255, nearest(c * 255.0, a)));
        ASSERT_EQ(premultiplied.pixels[i * 4 + 1], expected) << "c " << c << " a " << a;
    }

    // uint16: every value straight; every colour at a spread of alphas premultiplied.
    std::vector<double> deep;
    for (int v = 0; v < 65536; ++v) deep.insert(deep.end(), {double(v), 0, 0, double(v)});
    const auto deep_layer = media::to_host_layer(row_picture(SampleType::UINT16, deep));
    for (int v = 0; v < 65536; ++v) {
        ASSERT_EQ(deep_layer.pixels[v * 4], nearest(v, 257));
        ASSERT_EQ(deep_layer.pixels[v * 4 + 1], nearest(v, 257));
    }
    for (int a : {0, 1, 2, 3, 255, 256, 257, 32767, 32768, 65534, 65535}) {
        std::vector<double> pm;
        for (int c = 0; c < 65536; ++c) pm.insert(pm.end(), {double(c), 0, 0, double(a)});
        const auto layer = media::to_host_layer(row_picture(SampleType::UINT16, pm, true, true));
        for (int c = 0; c < 65536; ++c) {
            const int64_t s = a == 0 ? c : std::min<int64_t>(65535, nearest(c * 65535.0, a));
            ASSERT_EQ(layer.pixels[c * 4 + 1], nearest(double(s), 257)) << "c " << c << " a " << a;
        }
    }
}

TEST(HostLayerTest, FloatPicturesClampAndUnpremultiply) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (SampleType type : {SampleType::HALF, SampleType::FLOAT}) {
        SCOPED_TRACE(media::sample_type_name(type));
        // Straight: values outside 0..1 clamp, NaN is 0.
        auto layer = media::to_host_layer(
            row_picture(type, {1.5, -0.25, nan, 0.5, 0.5, 0.25, 1.0, nan, 2.0, 1.0, 0.0, -1.0}));
        EXPECT_EQ(layer.pixels,
                  (std::vector<uint8_t>{128, 255, 0, 0, 0, 128, 64, 255, 0, 255, 255, 0}));
        // Premultiplied: divided by the alpha clamped to 0..1, then clamped.
        layer = media::to_host_layer(row_picture(
            type, {0.25, 0.5, 0.75, 0.5, 0.3, 0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 2.0}, true, true));
        EXPECT_EQ(layer.pixels,
                  (std::vector<uint8_t>{128, 128, 255, 255, 0, 77, 0, 0, 255, 128, 128, 128}));
    }
    // Without alpha: opaque, whatever the A samples hold.
    auto layer =
        media::to_host_layer(row_picture(SampleType::FLOAT, {0.5, 0.5, 0.5, 0.0}, false, true));
    EXPECT_EQ(layer.pixels, (std::vector<uint8_t>{255, 128, 128, 128}));
}

// The 8-bit alpha in every output type.
TEST(WithAlphaTest, AlphaInEveryType) {
    std::vector<int> alphas(256);
    for (int a = 0; a < 256; ++a) alphas[a] = a;
    const Picture colour = media::make_picture(256, 1, SampleType::UINT8);
    const auto argb = alpha_layer(alphas);
    const Picture u8 = media::with_alpha(colour, argb, {SampleType::UINT8, false});
    const Picture u16 = media::with_alpha(colour, argb, {SampleType::UINT16, false});
    const Picture h = media::with_alpha(colour, argb, {SampleType::HALF, false});
    const Picture f = media::with_alpha(colour, argb, {SampleType::FLOAT, false});
    for (int a = 0; a < 256; ++a) {
        EXPECT_EQ(u8.samples8[a * 4 + 3], a);
        EXPECT_EQ(u16.samples16[a * 4 + 3], a * 257);
        EXPECT_EQ(f.samples32[a * 4 + 3], float(a) / 255.0f);
        EXPECT_TRUE(is_nearest_half(h.samples16[a * 4 + 3], a / 255.0)) << a;
    }
    EXPECT_TRUE(u8.has_alpha && !u8.premultiplied);
}

// Colour in the input's own type passes bit for bit, special float values included.
TEST(WithAlphaTest, SameTypeColourPassesThroughExactly) {
    struct Case {
        SampleType type;
        uint32_t count;  // sample values 0..count-1 (bit patterns for half)
    };
    for (const Case& c : {Case{SampleType::UINT8, 256}, Case{SampleType::UINT16, 65536},
                          Case{SampleType::HALF, 65536}}) {
        SCOPED_TRACE(media::sample_type_name(c.type));
        std::vector<uint32_t> rgba;
        for (uint32_t v = 0; v < c.count; ++v) rgba.insert(rgba.end(), {v, c.count - 1 - v, v, 0});
        const Picture in = bits_picture(c.type, rgba);
        const Picture out =
            media::with_alpha(in, std::vector<uint8_t>(c.count * 4, 200), {c.type, false});
        for (uint32_t i = 0; i < c.count * 4; ++i) {
            if (i % 4 == 3) continue;
            if (c.type == SampleType::UINT8)
                ASSERT_EQ(out.samples8[i], in.samples8[i]);
            else
                ASSERT_EQ(out.samples16[i], in.samples16[i]) << i;
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> special = {1.5f, -0.25f, 65504.0f, -inf, inf, std::nanf(""), 1e-40f, -0.0f};
    std::vector<uint32_t> bits(special.size());
    std::memcpy(bits.data(), special.data(), special.size() * 4);
    const Picture in = bits_picture(SampleType::FLOAT, bits);
    const Picture out =
        media::with_alpha(in, std::vector<uint8_t>(special.size(), 9), {SampleType::FLOAT, false});
    for (size_t i = 0; i < special.size(); ++i) {
        if (i % 4 == 3) continue;
        EXPECT_EQ(std::memcmp(&out.samples32[i], &in.samples32[i], 4), 0) << i;
    }
}

// Between types: widening exact, narrowing to nearest.
TEST(WithAlphaTest, ColourBetweenTypes) {
    const Picture deep = grey_ramp(SampleType::UINT16, 65536);
    const auto opaque = std::vector<uint8_t>(65536 * 4, 255);
    const Picture to8 = media::with_alpha(deep, opaque, {SampleType::UINT8, false});
    const Picture to_float = media::with_alpha(deep, opaque, {SampleType::FLOAT, false});
    const Picture to_half = media::with_alpha(deep, opaque, {SampleType::HALF, false});
    for (uint32_t v = 0; v < 65536; ++v) {
        ASSERT_EQ(to8.samples8[v * 4], nearest(v, 257));
        ASSERT_EQ(to_float.samples32[v * 4], float(v) / 65535.0f);
        ASSERT_TRUE(is_nearest_half(to_half.samples16[v * 4], v / 65535.0)) << v;
    }
    const Picture narrow = grey_ramp(SampleType::UINT8, 256);
    const auto opaque8 = std::vector<uint8_t>(256 * 4, 255);
    const Picture to16 = media::with_alpha(narrow, opaque8, {SampleType::UINT16, false});
    const Picture f = media::with_alpha(narrow, opaque8, {SampleType::FLOAT, false});
    for (uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(to16.samples16[v * 4], v * 257);
        EXPECT_EQ(f.samples32[v * 4], float(v) / 255.0f);
    }
    // Float and half narrowed to integers clamp; to half rounds to nearest even.
    const Picture floats =
        row_picture(SampleType::FLOAT, {1.5, -2.0, 0.5, 1.0, 1.0 + 1.0 / 4096, 0, 0, 1});
    const Picture as16 =
        media::with_alpha(floats, std::vector<uint8_t>(8, 255), {SampleType::UINT16, false});
    EXPECT_EQ(as16.samples16, (std::vector<uint16_t>{65535, 0, 32768, 65535, 65535, 0, 0, 65535}));
    const Picture as_half =
        media::with_alpha(floats, std::vector<uint8_t>(8, 255), {SampleType::HALF, false});
    EXPECT_EQ(media::half_to_float(as_half.samples16[0]), 1.5f);
    EXPECT_EQ(media::half_to_float(as_half.samples16[4]), 1.0f);  // a tie: to even
}

// Premultiplied output multiplies in the output type; premultiplied input is divided first.
TEST(WithAlphaTest, Premultiplication) {
    // uint8 and uint16: every colour at every alpha, against the exact product.
    std::vector<double> bytes;
    std::vector<int> alphas;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            bytes.insert(bytes.end(), {double(c), 0, 0, 255});
            alphas.push_back(a);
        }
    const auto argb = alpha_layer(alphas);
    const Picture u8 =
        media::with_alpha(row_picture(SampleType::UINT8, bytes), argb, {SampleType::UINT8, true});
    const Picture u16 =
        media::with_alpha(row_picture(SampleType::UINT8, bytes), argb, {SampleType::UINT16, true});
    for (int i = 0; i < 65536; ++i) {
        const int a = i / 256, c = i % 256;
        ASSERT_EQ(u8.samples8[i * 4], nearest(c * a, 255)) << c << " " << a;
        ASSERT_EQ(u16.samples16[i * 4], nearest(c * 257.0 * a * 257, 65535)) << c << " " << a;
    }
    EXPECT_TRUE(u8.premultiplied);

    // Every 16-bit colour at a spread of alphas.
    for (int a : {1, 2, 127, 128, 254, 255}) {
        std::vector<uint32_t> deep;
        for (uint32_t c = 0; c < 65536; ++c) deep.insert(deep.end(), {c, 0, 0, 65535});
        const Picture out =
            media::with_alpha(bits_picture(SampleType::UINT16, deep),
                              alpha_layer(std::vector<int>(65536, a)), {SampleType::UINT16, true});
        for (uint32_t c = 0; c < 65536; ++c)
            ASSERT_EQ(out.samples16[c * 4], nearest(double(c) * a * 257, 65535)) << c << " " << a;
    }

    // Half and float: the product in the type.
    const Picture floats = row_picture(SampleType::FLOAT, {2.0, 0.5, -1.0, 1.0});
    const Picture f = media::with_alpha(floats, alpha_layer({51}), {SampleType::FLOAT, true});
    EXPECT_EQ(f.samples32[0], 2.0f * (51.0f / 255.0f));
    EXPECT_EQ(f.samples32[2], -1.0f * (51.0f / 255.0f));
    const Picture h = media::with_alpha(floats, alpha_layer({51}), {SampleType::HALF, true});
    EXPECT_EQ(h.samples16[0],
              media::float_to_half(2.0f * media::half_to_float(media::float_to_half(0.2f))));

    // Premultiplied input: straightened by its own alpha, then given the new one.
    const Picture pm = row_picture(SampleType::UINT8, {64, 128, 0, 128, 10, 0, 0, 0}, true, true);
    const Picture straight =
        media::with_alpha(pm, alpha_layer({255, 255}), {SampleType::UINT8, false});
    EXPECT_EQ(straight.samples8, (std::vector<uint8_t>{128, 255, 0, 255, 10, 0, 0, 255}));
    const Picture halves = row_picture(SampleType::HALF, {0.25, 0.5, 1.0, 0.5}, true, true);
    const Picture again = media::with_alpha(halves, alpha_layer({255}), {SampleType::FLOAT, true});
    EXPECT_EQ(again.samples32, (std::vector<float>{0.5f, 1.0f, 2.0f, 1.0f}));
    // Without alpha in the source nothing is divided.
    const Picture opaque = row_picture(SampleType::UINT8, {64, 128, 0, 0}, false, true);
    EXPECT_EQ(media::with_alpha(opaque, alpha_layer({255}), {SampleType::UINT8, false}).samples8,
              (std::vector<uint8_t>{64, 128, 0, 255}));
}

TEST(WithAlphaTest, RefusesAnAlphaLayerOfAnotherSize) {
    const Picture colour = media::make_picture(4, 4, SampleType::UINT8);
    EXPECT_THROW(media::with_alpha(colour, std::vector<uint8_t>(15 * 4), {}),
                 std::invalid_argument);
}

TEST(StraightIntegerTest, FloatsBecomeSixteenBitsAndPremultipliedIsDivided) {
    const Picture f = row_picture(SampleType::FLOAT, {0.25, 0.5, 1.5, 0.5}, true, true);
    const Picture s = media::straight_integer(f);
    EXPECT_EQ(s.type, SampleType::UINT16);
    EXPECT_FALSE(s.premultiplied);
    EXPECT_EQ(s.samples16, (std::vector<uint16_t>{32768, 65535, 65535, 32768}));
    const Picture b = row_picture(SampleType::UINT8, {64, 128, 0, 128}, true, true);
    EXPECT_EQ(media::straight_integer(b).samples8, (std::vector<uint8_t>{128, 255, 0, 128}));
}

}  // namespace
