// Lab conversion: the gamma and lightness curves, the colours, the in-place image walk, and a
// host power function that answers nonsense.
#include "color/lab.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "color/lab_pieces.h"
#include "keying/render.h"
#include "support/test_image.h"

using namespace huesift;

namespace {

// One recorded call of the host's power function. The tests compare the arguments as exact
// doubles, so they are kept unrounded.
struct PowerCall {
    double x, y;
};
// Shared by the whole file because the host callback takes no context pointer. LabTest::SetUp
// empties it, so it then holds the calls of one curve build.
std::vector<PowerCall> power_calls;
// Read at the time of the call, so a test sets it before it builds the gamma curve.
double power_answer = std::numeric_limits<double>::quiet_NaN();  // for the nonsense host

double HOST_CALL logging_power(double x, double y) {
    power_calls.push_back({x, y});
    return std::pow(x, y);
}
double HOST_CALL constant_power(double, double) {
    return power_answer;
}

// The curves are global tables that other tests overwrite, so each test builds both afresh. The
// power function must be in place, and the record empty, before build_gamma_curve runs.
struct LabTest : ::testing::Test {
    HostUtilities utils = {};
    HostInput input = {};
    void SetUp() override {
        utils.power = logging_power;
        input.utils = &utils;
        power_calls.clear();
        build_lab_curve();
        build_gamma_curve(&input, ENCODING_GAMMA);
    }
};

TEST_F(LabTest, GammaCurveGoesThroughTheHostsPower) {
    // An ASSERT, since the loop below indexes 256 records.
    ASSERT_EQ(power_calls.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(power_calls[i].x, i / 255.0) << i;
        // This is the double just below the one nearest 1.8, and EXPECT_EQ compares exactly: an
        // exponent written as 1.8 would fail.
        EXPECT_EQ(power_calls[i].y, 1.7999999999999998) << i;
    }
}

TEST_F(LabTest, GammaCurveTruncates) {
    // Entry 2 shows the truncation: (2 / 255)^1.8 * 4095 is about 0.66, which rounding would make
    // 1.
    const std::pair<int, int> entries[] = {
        {0, 0},    {1, 0},      {2, 0},      {3, 1},      {16, 28},    {32, 97},    {51, 225},
        {64, 340}, {128, 1184}, {129, 1201}, {192, 2457}, {254, 4066}, {255, 4095},
    };
    for (auto [i, value] : entries) EXPECT_EQ(GammaCurve[i], value) << "entry " << i;
}

TEST_F(LabTest, LabCurveValues) {
    for (int i = 0; i <= 36; ++i) EXPECT_EQ(LabCurve[i], 9 * i) << "linear branch, entry " << i;
    const std::pair<int, int> entries[] = {
        {37, 333},    {100, 720},   {256, 1225},  {512, 1714},  {1024, 2329},
        {2048, 3104}, {3000, 3613}, {4094, 4079}, {4095, 4080}, {4096, 4080},
    };
    for (auto [i, value] : entries) EXPECT_EQ(LabCurve[i], value) << "entry " << i;
    // Equal neighbours are allowed, as entries 4095 and 4096 are both 4080; only a step down
    // fails.
    for (int i = 1; i < LAB_CURVE_SIZE; ++i) ASSERT_GE(LabCurve[i], LabCurve[i - 1]) << i;
}

TEST_F(LabTest, Colours) {
    struct Colour {
        const char* name;
        uint8_t r, g, b, l, a, bb;
    };
    const Colour colours[] = {
        {"black", 0, 0, 0, 0, 128, 128},         {"white", 255, 255, 255, 255, 128, 128},
        {"grey", 128, 128, 128, 155, 128, 128},  {"near black", 1, 1, 1, 0, 128, 128},
        {"dark grey", 3, 3, 3, 1, 128, 128},     {"red", 255, 0, 0, 144, 205, 196},
        {"green", 0, 255, 0, 218, 37, 202},      {"blue", 0, 0, 255, 88, 199, 26},
        {"yellow", 255, 255, 0, 247, 108, 215},  {"cyan", 0, 255, 255, 229, 77, 112},
        {"magenta", 255, 0, 255, 163, 220, 75},  {"dark", 10, 20, 30, 21, 126, 117},
        {"orange", 200, 100, 50, 154, 160, 172},
    };
    for (const Colour& c : colours) {
        // The first byte is no colour channel and must come through unchanged; L, a and b replace
        // red, green and blue in place.
        uint8_t px[4] = {0x3C, c.r, c.g, c.b};
        pixel_to_lab(px);
        EXPECT_EQ(px[0], 0x3C) << c.name;
        EXPECT_EQ(px[1], c.l) << c.name;
        EXPECT_EQ(px[2], c.a) << c.name;
        EXPECT_EQ(px[3], c.bb) << c.name;
    }
}

// Every neutral grey lands exactly on a = b = 128 (the matrix rows sum to 16384), and for all
// 2^24 colours a and b stay inside the ranges where the clamp never acts.
TEST_F(LabTest, EveryColourInRangeAndGreysNeutral) {
    // Each low starts at the top of the byte range and each high at the bottom, so the first
    // colour replaces them all.
    int a_lo = 255, a_hi = 0, b_lo = 255, b_hi = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                uint8_t px[4] = {0, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                 static_cast<uint8_t>(b)};
                pixel_to_lab(px);
                a_lo = std::min<int>(a_lo, px[2]), a_hi = std::max<int>(a_hi, px[2]);
                b_lo = std::min<int>(b_lo, px[3]), b_hi = std::max<int>(b_hi, px[3]);
                if (r == g && g == b && (px[2] != 128 || px[3] != 128)) FAIL() << "grey " << r;
            }
        }
    }
    // The extremes are reached by pure colours of the table in Colours: a is 37 for green and 220
    // for magenta, b is 26 for blue and 215 for yellow.
    EXPECT_EQ(a_lo, 37);
    EXPECT_EQ(a_hi, 220);
    EXPECT_EQ(b_lo, 26);
    EXPECT_EQ(b_hi, 215);
}

TEST_F(LabTest, ImageConvertsEachRowsPixelsOnly) {
    // Rows of 12, 16 and 19 bytes: no padding, one spare pixel, and a stride that is not a
    // multiple of four.
    for (int32_t row_bytes : {3 * 4, 3 * 4 + 4, 3 * 4 + 7}) {
        SCOPED_TRACE(row_bytes);
        TestImage image(3, 3, row_bytes);
        image.fill([](int32_t x, int32_t y, uint8_t* p) {
            p[0] = static_cast<uint8_t>(200 + x + y);
            p[1] = static_cast<uint8_t>(x * 100);
            p[2] = static_cast<uint8_t>(y * 120);
            p[3] = static_cast<uint8_t>(255 - 40 * x * y);
        });
        // Copied before the conversion, then converted pixel by pixel, so comparing all bytes also
        // shows any change to the row padding.
        TestImage want = image;
        want.fill([](int32_t, int32_t, uint8_t* p) { pixel_to_lab(p); });
        EXPECT_EQ(image_to_lab(&image.world), 0);
        EXPECT_EQ(image.bytes, want.bytes);
        EXPECT_TRUE(image.guards_intact());
        // 200 + 1 + 1, the first byte as it was filled in.
        EXPECT_EQ(image.pixel(1, 1)[0], 202);
    }
}

TEST_F(LabTest, EmptyImagesAreLeftAlone) {
    for (auto [w, h] : {std::pair{0, 2}, std::pair{2, 0}}) {
        TestImage image(2, 2);
        image.fill([](int32_t, int32_t, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 99; });
        const auto before = image.bytes;
        // Only the described size shrinks; the buffer still holds 2 x 2 pixels, so a stray write
        // would show up in the comparison.
        image.world.width = w;
        image.world.height = h;
        EXPECT_EQ(image_to_lab(&image.world), 0);
        EXPECT_EQ(image.bytes, before);
    }
}

// A host power function answering nonsense must not make the conversion index outside its
// tables: the linear values are held to 0..4095.
TEST(LabCurves, NonsensePowerKeepsConversionsInsideTheTables) {
    HostUtilities utils = {};
    utils.power = constant_power;
    HostInput input = {};
    input.utils = &utils;
    build_lab_curve();
    // Results are scaled by 4095 and then held to the range: 2.0 would give 8190 and becomes 4095,
    // -3.0 becomes 0, and NaN must also end at 0.
    const struct {
        double answer;
        int16_t entry;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},   {-3.0, 0},   {1e300, 4095},
        {std::numeric_limits<double>::infinity(), 4095}, {2.0, 4095},
    };
    for (const auto& c : cases) {
        power_answer = c.answer;
        build_gamma_curve(&input, ENCODING_GAMMA);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(GammaCurve[i], c.entry) << c.answer;
        // With every gamma entry equal, any colour acts as a neutral grey, so this one must come
        // out with lightness 0 or 255.
        uint8_t px[4] = {0, 255, 0, 128};
        pixel_to_lab(px);
        EXPECT_EQ(px[1], c.entry == 0 ? 0 : 255) << c.answer;
    }
    // Rebuilding with a real power function must replace every clamped entry, and leaves a usable
    // table behind.
    utils.power = logging_power;
    build_gamma_curve(&input, ENCODING_GAMMA);
    EXPECT_EQ(GammaCurve[128], 1184);
}

// What lab_pieces.h says the pieces give for entry i, on 16-bit lanes as there.
int32_t piece_value(const LabPieces& p, int32_t i) {
    if (i < LAB_PIECES_DIRECT) return p.direct[i];
    // Entry 1000 lies in run 15 at offset 40.
    const int32_t run = i / 64, t = i % 64;
    // Keeps the low 16 bits as a signed lane does, so 40000 becomes -25536.
    const auto low16 = [](int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
    const int32_t product = low16(p.slope[run] * t);
    // t is at most 63, so t * t * 8 is at most 31752 and still fits a signed lane; the shift by 16
    // then keeps the high half of the product.
    const int32_t high = low16((low16((t * t) << 3) * p.bend[run]) >> 16);
    const int32_t part = low16(product + high) >> 2;
    // Read as unsigned, the sum can reach 65535, which gives 4095 after the shift; a signed
    // reading would turn the upper half negative.
    const int32_t estimate = static_cast<uint16_t>(p.base[run] + part) >> 4;
    // One correction bit per entry, 16 to a word: entry 1000 uses bit 8 of word 62. It can only
    // add one, so the estimate must be exact or one too low.
    return estimate + ((p.carry[i / 16] >> (i % 16)) & 1);
}

// The vector kernels compute the lightness curve from pieces fitted to it every pass.  The
// module's own curve must be one they follow, other contents are fitted afresh, and whenever
// the fit answers yes the pieces give every entry.
TEST_F(LabTest, PiecesGiveEveryEntryOfTheCurvesTheyFollow) {
    // The first case has last below first, an empty range that leaves the curve unshifted.
    const struct {
        const char* name;
        int32_t first, last, shift;  // entries first..last moved by shift
        bool follows;
    } cases[] = {
        {"the module's curve", 0, -1, 0, true},
        {"lowered from entry 128 on", 128, 4095, -5, true},
        {"one entry past 12 bits", 4000, 4000, 100, false},
        {"a stretch lowered", 1400, 1599, -300, false},
    };
    for (const auto& c : cases) {
        std::array<int16_t, LAB_CURVE_SIZE> curve;
        for (int32_t i = 0; i < LAB_CURVE_SIZE; ++i) {
            curve[i] =
                static_cast<int16_t>(LabCurve[i] + (i >= c.first && i <= c.last ? c.shift : 0));
        }
        LabPieces pieces;
        ASSERT_EQ(fit_lab_pieces(curve.data(), &pieces), c.follows) << c.name;
        // After a refused fit the pieces are not compared with the curve.
        if (!c.follows) continue;
        for (int32_t i = 0; i < LAB_PIECES * LAB_PIECE_LENGTH; ++i) {
            ASSERT_EQ(piece_value(pieces, i), curve[i]) << c.name << ", entry " << i;
        }
    }
}

}  // namespace
