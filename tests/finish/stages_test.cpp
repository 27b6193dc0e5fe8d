// The finishing stages on small fixtures: what each does, that each is the identity at its
// neutral setting (byte for byte, at every sample type a picture holds), the settings' ranges,
// and the same bytes for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "finish/finish.h"
#include "finish/test_plate.h"
#include "pictures.h"
#include "support/case_names.h"

namespace {

namespace hf = huesift_finish;
using media::Picture;
using media::SampleType;
using test_support::operator<<;

// The expected coordinates in the tables below are worked out for this frame of 3072 pixels. The
// thread test is the exception, with its own plate of 320 x 240.
constexpr int32_t W = 64, H = 48;

std::vector<float> flat(float value) {
    return std::vector<float>(size_t(W) * H, value);
}
// Rows lie one after another, W values each, so (20, 14) is element 14 * 64 + 20 = 916. Nothing
// checks the bounds: x must stay below W and y below H.
float at(const std::vector<float>& a, int32_t x, int32_t y) {
    return a[size_t(y) * W + x];
}

// A square of `side` opaque pixels from (16, 12), the rest transparent.
std::vector<float> square(int32_t side) {
    // With side 20 the square fills columns 16 to 35 and rows 12 to 31. A side above 36 would run
    // past the last row and write outside the vector.
    std::vector<float> a = flat(0);
    for (int32_t y = 12; y < 12 + side; ++y)
        for (int32_t x = 16; x < 16 + side; ++x) a[size_t(y) * W + x] = 1;
    return a;
}
// The bounds of the pixels at or above `level`: x0, y0, x1, y1 (exclusive ends).
std::array<int32_t, 4> bounds(const std::vector<float>& a, float level) {
    // The box starts inside out, so the first pixel that reaches the level sets all four bounds.
    // If none does, the result is {64, 48, 0, 0}.
    std::array<int32_t, 4> b = {W, H, 0, 0};
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (at(a, x, y) < level) continue;
            // The right-hand side is built whole from the old box before it is assigned. The + 1
            // makes the ends exclusive: a lone pixel at (16, 12) gives {16, 12, 17, 13}.
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1),
                 std::max(b[3], y + 1)};
        }
    return b;
}

hf::Shape rectangle(hf::ShapeRole role, double x0, double y0, double x1, double y1,
                    double feather = 0) {
    hf::Shape s;
    s.role = role;
    s.kind = hf::ShapeKind::rectangle;
    s.feather = feather;
    // A single key holds before and after its own time, so the shape stands still whatever time a
    // test passes to apply_finishing.
    s.keys = {{0, {{x0, y0}, {x1, y1}}}};
    return s;
}
// Kind and feather keep their defaults; a test that wants a soft edge sets the feather on the
// result.
hf::Shape polygon(hf::ShapeRole role, std::vector<hf::ShapePoint> points) {
    hf::Shape s;
    s.role = role;
    s.keys = {{0, std::move(points)}};
    return s;
}

// A picture of W x H in `type` whose every pixel is (r, g, b, 1).
Picture filled(SampleType type, double r, double g, double b) {
    return finish_tests::picture_of(type, W, H, {r, g, b, 1});
}
// Samples are interleaved four to a pixel, with channels 0, 1 and 2 for red, green and blue. The
// pictures from filled are uniform, so the pixel number a check picks does not matter.
double sample(const Picture& p, size_t pixel, int channel) {
    return hf::sample_unit(p, pixel * 4 + size_t(channel));
}

// --- Each stage's effect --------------------------------------------------------------------

// Every 8-bit alpha, then long runs of 0 and of 1 as a matte has them, with a value off the
// 8-bit steps and a lone grey among them.
std::vector<float> levels_matte() {
    std::vector<float> a = flat(0);
    for (size_t i = 0; i < 256; ++i) a[i] = float(i) / 255.0f;
    a[300] = 0.3f;
    // The run has to be written before the 0.5 at 1500, which lies inside it and would otherwise
    // be overwritten.
    std::fill(a.begin() + 1024, a.begin() + 2048, 1.0f);
    a[1500] = 0.5f;
    return a;
}

// Starts as the input matte and a uniform picture. The stages change both in place, and a check
// then reads what they left.
struct Outcome {
    std::vector<float> alpha;
    Picture colour;
};

// Matte and settings are functions, so the inputs are built afresh when a test runs and not when
// the table is initialised. A check that needs the input again, as the levels one does, calls the
// matte function a second time.
struct StageCase {
    const char* name;
    std::function<std::vector<float>()> matte;
    std::function<hf::FinishSettings()> settings;
    std::function<void(const Outcome&)> check;
};

// A case sets one stage and leaves the others at their defaults, which the neutral cases below
// hold to be the identity, so what a check sees comes from that stage alone.
const StageCase STAGE_CASES[] = {
    {"garbage_rectangle_cuts_outside_and_antialiases_its_edges", [] { return flat(0.6f); },
     [] {
         hf::FinishSettings s;
         // The fractional sides give the partly covered pixels: column 10 spans 10 to 11 and is
         // inside from 10.25, so 0.75 is covered, and row 20 is inside up to 20.5, so half.
         // Garbage multiplies the matte by that coverage: 0.6 becomes 0.45 and 0.3.
         s.shapes = {rectangle(hf::ShapeRole::garbage, 10.25, 8, 30, 20.5)};
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(at(o.alpha, 20, 14), 0.6f);  // inside: the module's alpha as it was
         EXPECT_EQ(at(o.alpha, 40, 14), 0.0f);
         EXPECT_EQ(at(o.alpha, 20, 30), 0.0f);
         EXPECT_FLOAT_EQ(at(o.alpha, 10, 14), 0.6f * 0.75f);  // a quarter of the pixel is out
         EXPECT_FLOAT_EQ(at(o.alpha, 20, 20), 0.6f * 0.5f);
     }},
    {"holdout_polygon_forces_opaque_inside", [] { return flat(0.2f); },
     [] {
         hf::FinishSettings s;
         // The slanted side runs along x + y = 48. Pixel (12, 12) is well inside it and (40, 40)
         // well outside, while (60, 4) lies above the top side at y = 8, so none of the checks
         // touches an antialiased edge.
         s.shapes = {polygon(hf::ShapeRole::holdout, {{8, 8}, {40, 8}, {8, 40}})};
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(at(o.alpha, 12, 12), 1.0f);
         EXPECT_EQ(at(o.alpha, 40, 40), 0.2f);
         EXPECT_EQ(at(o.alpha, 60, 4), 0.2f);
     }},
    {"garbage_feather_is_linear_across_its_width", [] { return flat(1); },
     [] {
         hf::FinishSettings s;
         // Three sides lie far enough outside the frame that their ramps, 4 pixels either way,
         // never reach it. Only the left edge at x = 16 shows.
         s.shapes = {rectangle(hf::ShapeRole::garbage, 16, -20, 90, 70, 8)};
         return s;
     },
     [](const Outcome& o) {
         // Centred on the edge at x = 16: 0 at 12, 1 at 20, linear in the centre's distance.
         for (int32_t x = 0; x < 30; ++x) {
             // The distance is taken at the pixel's centre, hence the 0.5: column 12 gives 0.5 / 8
             // = 0.0625, column 16 gives 0.5625 and column 19 gives 0.9375.
             const double expected = std::clamp((x + 0.5 - 12) / 8, 0.0, 1.0);
             EXPECT_NEAR(at(o.alpha, x, 24), expected, 1e-6) << "x " << x;
         }
     }},
    {"levels_clip_and_gamma", levels_matte,
     [] {
         hf::FinishSettings s;
         // Black, white and gamma, in that order. An alpha of 0.3 becomes (0.3 - 0.2) / 0.4 =
         // 0.25, and gamma 2 takes the power 1/2 of it, giving 0.5. At or below 0.2 the result is
         // 0, at or above 0.6 it is 1.
         s.levels = {0.2, 0.6, 2};
         return s;
     },
     [](const Outcome& o) {
         const std::vector<float> in = levels_matte();
         for (size_t i = 0; i < in.size(); ++i) {
             const double t = std::clamp((double(in[i]) - 0.2) / 0.4, 0.0, 1.0);
             // An ASSERT leaves the lambda at the first wrong pixel, so a broken curve reports one
             // failure and not thousands.
             ASSERT_NEAR(o.alpha[i], std::sqrt(t), 1e-6) << "at " << i << ", alpha " << in[i];
         }
     }},
    {"choke_by_a_pixel_shrinks_a_square", [] { return square(20); },
     [] {
         hf::FinishSettings s;
         // A positive amount shrinks. The square's columns 16 to 35 become 17 to 34, so the
         // exclusive end moves from 36 to 35.
         s.choke.amount = 1;
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(bounds(o.alpha, 1), (std::array<int32_t, 4>{17, 13, 35, 31}));
         // Equal bounds at a tiny level and at full opacity mean that a whole-pixel choke leaves
         // no grey fringe around the square.
         EXPECT_EQ(bounds(o.alpha, 1e-6f), bounds(o.alpha, 1));
     }},
    {"spread_by_a_pixel_grows_a_square", [] { return square(20); },
     [] {
         hf::FinishSettings s;
         // A negative amount grows the matte by the same distance: columns 15 to 36 and rows 11 to
         // 32.
         s.choke.amount = -1;
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(bounds(o.alpha, 1), (std::array<int32_t, 4>{15, 11, 37, 33}));
     }},
    {"half_a_pixel_of_choke_halves_the_outer_ring", [] { return square(20); },
     [] {
         hf::FinishSettings s;
         // The outer ring is 1 without a choke and 0 after a whole pixel of it, so half a pixel
         // leaves it at 0.5. The pixels inside the ring stay opaque, and those outside stay at 0.
         s.choke.amount = 0.5;
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(bounds(o.alpha, 1), (std::array<int32_t, 4>{17, 13, 35, 31}));
         EXPECT_EQ(bounds(o.alpha, 0.5f), (std::array<int32_t, 4>{16, 12, 36, 32}));
         EXPECT_EQ(at(o.alpha, 16, 20), 0.5f);
         EXPECT_EQ(at(o.alpha, 15, 20), 0.0f);
     }},
    {"soften_ramps_a_step_and_keeps_flat_areas",
     [] {
         std::vector<float> a = flat(0);
         for (int32_t y = 0; y < H; ++y)
             for (int32_t x = 32; x < W; ++x) a[size_t(y) * W + x] = 1;
         return a;
     },
     [] {
         hf::FinishSettings s;
         s.soften.radius = 2;
         return s;
     },
     [](const Outcome& o) {
         // The step is the same in each row, so the first and last rows must match the middle one.
         // If pixels beyond the frame counted as transparent, the opaque side would fall below 1
         // there.
         for (int32_t y : {0, 24, H - 1}) {
             // Column 28 is four away from the first opaque column, 32, and column 35 is four away
             // from the last transparent one, 31. Exact values here require a radius of 2 to reach
             // no further than three pixels.
             EXPECT_EQ(at(o.alpha, 28, y), 0.0f);  // beyond the kernel: exact
             EXPECT_EQ(at(o.alpha, 35, y), 1.0f);
             EXPECT_GT(at(o.alpha, 31, y), 0.0f);
             EXPECT_LT(at(o.alpha, 31, y), 0.5f);
             EXPECT_NEAR(at(o.alpha, 31, y) + at(o.alpha, 32, y), 1.0f, 1e-6);  // symmetric
             for (int32_t x = 1; x < W; ++x) EXPECT_GE(at(o.alpha, x, y), at(o.alpha, x - 1, y));
         }
     }},
    {"despill_holds_green_to_the_average", [] { return flat(1); },
     [] {
         hf::FinishSettings s;
         // The test picture is (0.2, 0.8, 0.4). Green's limit is the mean of the other two, (0.2 +
         // 0.4) / 2 = 0.3, and at amount 1 the whole excess goes.
         s.despill.amount = 1;
         return s;
     },
     [](const Outcome& o) {
         EXPECT_NEAR(sample(o.colour, 5, 1), 0.3, 1e-6);
         // Compared exactly: the channels that are not despilled must come through untouched, not
         // merely close.
         EXPECT_EQ(sample(o.colour, 5, 0), 0.2f);
         EXPECT_EQ(sample(o.colour, 5, 2), 0.4f);
         EXPECT_EQ(o.alpha, flat(1));
     }},
    {"despill_to_the_larger_removes_less", [] { return flat(1); },
     [] {
         hf::FinishSettings s;
         // The limit is the larger of red and blue, 0.4, so green is 0.4 over and half of that
         // goes: 0.6 remains. The average limit would have left 0.55 at the same amount.
         s.despill = {0.5, hf::DespillLimit::larger, {0.1, 0.9, 0.3}};
         return s;
     },
     [](const Outcome& o) { EXPECT_NEAR(sample(o.colour, 5, 1), 0.8 - 0.5 * (0.8 - 0.4), 1e-6); }},
    {"despill_of_a_blue_screen_lowers_blue", [] { return flat(1); },
     [] {
         hf::FinishSettings s;
         s.despill = {1, hf::DespillLimit::average, {0.1, 0.2, 0.9}};
         return s;
     },
     [](const Outcome& o) {
         EXPECT_EQ(sample(o.colour, 5, 2), 0.4f);  // blue 0.4 is below (0.2 + 0.8) / 2
         // Green is the strongest channel of the picture, yet it stays, because the channel to
         // lower is chosen by the screen colour and not by the pixel.
         EXPECT_NEAR(sample(o.colour, 7, 1), 0.8, 1e-6);
     }},
};

class Stages : public ::testing::TestWithParam<StageCase> {};

TEST_P(Stages, DoWhatTheySay) {
    const StageCase& c = GetParam();
    // Float samples keep the picture free of 8- or 16-bit rounding, which would break the exact
    // checks and the 1e-6 tolerances.
    Outcome o{c.matte(), filled(SampleType::FLOAT, 0.2, 0.8, 0.4)};
    hf::apply_finishing(c.settings(), 0, o.colour, o.alpha);
    c.check(o);
}

INSTANTIATE_TEST_SUITE_P(Table, Stages, ::testing::ValuesIn(STAGE_CASES), test_support::CaseName());

// --- Each stage's neutral setting -----------------------------------------------------------

// Float values compared by their bits, NaNs' included.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // Plain == would not do: a NaN is unequal to itself, and -0 equals 0. The sizes are compared
    // first so that memcmp stays within both buffers, and empty vectors skip it because their data
    // pointer may be null.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

// A picture of every value its type can be hard on: for float and half NaNs with payloads,
// infinities, negative zero and values beyond 0..1; for integers the whole range.
Picture awkward(SampleType type, bool premultiplied) {
    Picture p = media::make_picture(W, H, type);
    p.has_alpha = true;
    // Only the flag differs between the two forms. The samples are the same either way and are not
    // scaled to fit their alpha, so a needless conversion between the forms would show up as
    // changed bytes.
    p.premultiplied = premultiplied;
    const float floats[] = {0.0f,
                            -0.0f,
                            1.0f,
                            0.5f,
                            2.5f,
                            -1.0f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            0.8f,
                            0.1f};
    // A quiet NaN with payload bits set, so that replacing it with a standard NaN counts as a
    // change.
    uint32_t nan_bits = 0x7fc01234;
    for (size_t i = 0; i < size_t(p.pixel_count()) * 4; ++i) {
        switch (type) {
            case SampleType::UINT8:
                // The product wraps at 256, and since 37 is odd, each run of 256 samples takes
                // every byte value once.
                p.samples8[i] = uint8_t(i * 37);
                break;
            case SampleType::UINT16:
                // The factor is odd and there are 12288 samples, fewer than 65536, so no value
                // repeats after the wrap.
                p.samples16[i] = uint16_t(i * 7919);
                break;
            case SampleType::HALF:
                // Every eleventh sample is a half-float NaN with a payload from 1 to 5. The rest
                // are whatever bit patterns the wrapped product gives.
                p.samples16[i] = i % 11 == 0 ? uint16_t(0x7e01 + i % 5) : uint16_t(i * 4099);
                break;
            case SampleType::FLOAT:
                if (i % 13 == 0) {
                    // Copied as bytes, so that no float conversion can alter the payload. As 13
                    // shares no factor with 4, the NaNs fall on all four channels in turn.
                    std::memcpy(&p.samples32[i], &nan_bits, 4);
                } else {
                    p.samples32[i] = floats[i % 10];
                }
                break;
        }
    }
    return p;
}

struct NeutralCase {
    const char* name;
    std::function<hf::FinishSettings()> settings;
};

// The first two cases have the stages off. The other three turn a stage on with a setting that
// reaches no pixel, which must also return the input bit for bit.
const NeutralCase NEUTRAL_CASES[] = {
    {"defaults", [] { return hf::FinishSettings{}; }},
    {"every_stage_at_its_neutral_value",
     [] {
         hf::FinishSettings s;
         s.levels = {0, 1, 1};
         s.choke.amount = 0;
         s.soften.radius = 0;
         s.despill = {0, hf::DespillLimit::larger, {0.1, 0.2, 0.9}};  // amount 0: off
         return s;
     }},
    {"garbage_beyond_the_frame",
     [] {
         hf::FinishSettings s;
         // The feather of 4 reaches 2 pixels inwards from sides that lie 5 outside the frame, so
         // coverage is full 3 pixels before the frame begins.
         s.shapes = {rectangle(hf::ShapeRole::garbage, -5, -5, W + 5, H + 5, 4)};
         return s;
     }},
    {"holdout_away_from_the_frame",
     [] {
         hf::FinishSettings s;
         // Even with 5 pixels of feather outwards the shape starts at 195, far past the 64 x 48
         // frame.
         s.shapes = {rectangle(hf::ShapeRole::holdout, 200, 200, 300, 300, 10)};
         return s;
     }},
    {"soften_too_small_for_a_neighbour",
     [] {
         hf::FinishSettings s;
         // The radius is above 0, so the setting itself is not the neutral one. The matte must
         // still keep its bits, without rounding from a pass that only weighs a pixel with itself.
         s.soften.radius = 0.6;
         return s;
     }},
};

class Neutral : public ::testing::TestWithParam<NeutralCase> {};

// Every type and both alpha forms: the picture and the matte keep every byte.
TEST_P(Neutral, LeavesEveryByte) {
    for (SampleType type :
         {SampleType::UINT8, SampleType::UINT16, SampleType::HALF, SampleType::FLOAT}) {
        for (bool premultiplied : {false, true}) {
            Picture colour = awkward(type, premultiplied);
            const Picture before = colour;
            std::vector<float> alpha = flat(0);  // every 8-bit alpha, as the module gives it
            for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = float(i % 256) / 255.0f;
            const std::vector<float> alpha_before = alpha;
            hf::apply_finishing(GetParam().settings(), 0.5, colour, alpha);
            const std::string what = std::string(media::sample_type_name(type)) +
                                     (premultiplied ? " premultiplied" : " straight");
            // The awkward picture writes only the sample vector that belongs to its type. Integers
            // and half floats are stored as integers, so == compares their bits; the float samples
            // need same_bits.
            EXPECT_EQ(colour.samples8, before.samples8) << what;
            EXPECT_EQ(colour.samples16, before.samples16) << what;
            EXPECT_TRUE(same_bits(colour.samples32, before.samples32)) << what;
            EXPECT_TRUE(same_bits(alpha, alpha_before)) << what;
            EXPECT_EQ(colour.premultiplied, before.premultiplied);
            EXPECT_EQ(colour.has_alpha, before.has_alpha);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Neutral, ::testing::ValuesIn(NEUTRAL_CASES),
                         test_support::CaseName());

// With every stage off the front ends keep their own 8-bit path: nothing says otherwise.
TEST(Neutral, DefaultsChangeNothingByTheirOwnAccount) {
    EXPECT_FALSE(hf::changes_alpha(hf::FinishSettings{}));
    EXPECT_FALSE(hf::changes_colour(hf::FinishSettings{}));
    hf::FinishSettings despill;
    // Matte and colour are asked about separately: despill touches only the colour, so it must not
    // make the matte count as changed.
    despill.despill.amount = 0.1;
    EXPECT_FALSE(hf::changes_alpha(despill));
    EXPECT_TRUE(hf::changes_colour(despill));
}

// The module's alpha byte k becomes k / 255, the float nearest to it.
TEST(Neutral, ModuleAlphaIsTakenAsItsFraction) {
    // Alpha is the first of each four bytes. The others hold 9, so reading the wrong byte would
    // give 9 / 255 for nearly all k.
    std::vector<uint8_t> argb(256 * 4, 9);
    for (int k = 0; k < 256; ++k) argb[size_t(k) * 4] = uint8_t(k);
    const std::vector<float> alpha = hf::alpha_from_argb(argb);
    ASSERT_EQ(alpha.size(), 256u);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(alpha[size_t(k)], float(double(k) / 255.0));
}

// --- Ranges ---------------------------------------------------------------------------------

struct RangeCase {
    const char* name;
    std::function<void(hf::FinishSettings&)> change;
    const char* message;
};

// A NaN fails every ordered comparison, so a check for "below the minimum or above the maximum"
// would let it pass. The range has to be tested as "not inside".
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

const RangeCase RANGE_CASES[] = {
    {"black_below_zero", [](hf::FinishSettings& s) { s.levels.black = -0.1; },
     "levels.black -0.1 is outside 0..1"},
    {"white_above_one", [](hf::FinishSettings& s) { s.levels.white = 1.5; },
     "levels.white 1.5 is outside 0..1"},
    {"white_not_above_black",
     [](hf::FinishSettings& s) {
         // Both values are within 0..1, so only the order check can refuse them. With equal ends
         // the levels formula would divide by white - black = 0.
         s.levels.black = 0.5;
         s.levels.white = 0.5;
     },
     "levels.white 0.5 is not above levels.black 0.5"},
    {"gamma_zero", [](hf::FinishSettings& s) { s.levels.gamma = 0; },
     "levels.gamma 0 is outside 0.1..10"},
    {"gamma_not_a_number", [](hf::FinishSettings& s) { s.levels.gamma = NOT_A_NUMBER; },
     "levels.gamma nan is outside 0.1..10"},
    {"choke_too_far", [](hf::FinishSettings& s) { s.choke.amount = -101; },
     "choke.amount -101 is outside -100..100"},
    {"soften_negative", [](hf::FinishSettings& s) { s.soften.radius = -1; },
     "soften.radius -1 is outside 0..100"},
    {"despill_above_one", [](hf::FinishSettings& s) { s.despill.amount = 1.5; },
     "despill.amount 1.5 is outside 0..1"},
    {"screen_channel_above_one", [](hf::FinishSettings& s) { s.despill.screen[1] = 2; },
     "despill.screen.green 2 is outside 0..1"},
    {"grey_screen",
     [](hf::FinishSettings& s) {
         s.despill.amount = 1;
         // Red and green tie for the largest, so there is no one channel to hold down, although
         // each value is within its range.
         s.despill.screen = {0.5, 0.5, 0.2};
     },
     "despill.screen 0.5,0.5,0.2 has no single largest channel to despill"},
    {"feather_negative",
     [](hf::FinishSettings& s) {
         s.shapes = {rectangle(hf::ShapeRole::garbage, 0, 0, 9, 9)};
         s.shapes[0].feather = -1;
     },
     "shapes[0].feather -1 is outside 0..1000"},
    {"polygon_of_two_points",
     [](hf::FinishSettings& s) {
         s.shapes = {polygon(hf::ShapeRole::garbage, {{0, 0}, {5, 5}})};
     },
     "shapes[0].keys[0] has 2 points; a polygon needs 3..10000"},
    {"rectangle_of_three_points",
     [](hf::FinishSettings& s) {
         s.shapes = {rectangle(hf::ShapeRole::holdout, 0, 0, 9, 9)};
         s.shapes[0].keys[0].points.push_back({3, 3});
     },
     "shapes[0].keys[0] has 3 points; a rectangle needs 2 (opposite corners)"},
    {"shape_without_keys", [](hf::FinishSettings& s) { s.shapes = {hf::Shape{}}; },
     "shapes[0].keys is empty; a shape needs 1 or more"},
    {"keys_out_of_order",
     [](hf::FinishSettings& s) {
         hf::Shape shape = rectangle(hf::ShapeRole::garbage, 0, 0, 9, 9);
         shape.keys.push_back({-1, {{1, 1}, {8, 8}}});
         // The faulty shape comes second, after a good one, so the message must carry index 1. Key
         // times have to increase, and -1 follows 0 here.
         s.shapes = {rectangle(hf::ShapeRole::garbage, 0, 0, 9, 9), shape};
     },
     "shapes[1].keys[1].time -1 is not after the key before (0)"},
    {"keys_of_other_point_counts",
     [](hf::FinishSettings& s) {
         hf::Shape shape = polygon(hf::ShapeRole::garbage, {{0, 0}, {9, 0}, {0, 9}});
         // Point i of one key moves to point i of the next, so keys with 3 and 4 points cannot be
         // paired.
         shape.keys.push_back({1, {{0, 0}, {9, 0}, {9, 9}, {0, 9}}});
         s.shapes = {shape};
     },
     "shapes[0].keys[1] has 4 points; the shape's first key has 3"},
    {"point_at_infinity",
     [](hf::FinishSettings& s) {
         s.shapes = {
             rectangle(hf::ShapeRole::garbage, 0, 0, 9, std::numeric_limits<double>::infinity())};
     },
     "shapes[0].keys[0].points[1].y inf is outside -1e+06..1e+06"},
};

class Ranges : public ::testing::TestWithParam<RangeCase> {};

// Refused in one line naming the setting and its range, before anything is touched.
TEST_P(Ranges, RefusedInOneLine) {
    hf::FinishSettings s;
    GetParam().change(s);
    Picture colour = filled(SampleType::UINT16, 0.2, 0.8, 0.4);
    const Picture before = colour;
    std::vector<float> alpha = flat(0.5f);
    try {
        hf::apply_finishing(s, 0, colour, alpha);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not see it. An exception of another type is not caught here and fails the
        // test as well.
        FAIL() << "accepted";
    } catch (const hf::FinishError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // Settings are checked before the first stage writes: a refusal halfway through would leave
    // the caller's picture or matte partly finished.
    EXPECT_EQ(colour.samples16, before.samples16);
    EXPECT_EQ(alpha, flat(0.5f));
}

INSTANTIATE_TEST_SUITE_P(Table, Ranges, ::testing::ValuesIn(RANGE_CASES), test_support::CaseName());

TEST(Ranges, BuffersThatDoNotFitAreRefused) {
    Picture colour = filled(SampleType::UINT8, 0.2, 0.8, 0.4);
    // One value short of the frame. Softening is turned on below so that a stage has work to do on
    // the matte.
    std::vector<float> short_alpha(size_t(W) * H - 1, 1.0f);
    hf::FinishSettings s;
    s.soften.radius = 3;
    EXPECT_THROW(hf::apply_finishing(s, 0, colour, short_alpha), hf::FinishError);
    // The matte now fits and the picture loses one byte, so the second refusal can only be due to
    // the picture.
    std::vector<float> alpha = flat(1);
    colour.samples8.pop_back();
    EXPECT_THROW(hf::apply_finishing(s, 0, colour, alpha), hf::FinishError);
}

// --- Threads --------------------------------------------------------------------------------

// Every stage on over a frame large enough for several bands: the same bytes on 1 to 8
// threads and with one a core.
TEST(Threads, EveryCountGivesTheSameBytes) {
    const hf::TestPlate plate = hf::make_test_plate(320, 240);
    hf::FinishSettings s;
    s.shapes = {polygon(hf::ShapeRole::garbage, {{20, 5}, {300, 10}, {310, 240}, {10, 240}}),
                rectangle(hf::ShapeRole::holdout, 140, 150, 180, 230, 6)};
    // The polygon helper takes no feather, so it is set here, before the settings are used.
    s.shapes[0].feather = 12;
    s.levels = {0.02, 0.7, 2.5};
    s.choke.amount = -1.25;
    s.soften.radius = 2.5;
    s.despill.amount = 0.9;
    std::vector<float> reference_alpha;
    Picture reference_colour;
    // One thread has to come first: that round stores the reference the later counts are compared
    // with.
    for (int threads : {1, 2, 3, 5, 8, 0}) {
        // Picture and matte are made afresh in each round because the finishing overwrites them.
        Picture colour = media::straight_integer(plate.picture);
        std::vector<float> alpha(plate.alpha.size());
        // Rounds the matte to 8-bit steps, as a module's alpha bytes would give it: 0.25 is 63.75
        // steps and becomes 64 / 255.
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = std::round(plate.alpha[i] * 255) / 255;
        hf::apply_finishing(s, 0, colour, alpha, threads);
        if (threads == 1) {
            reference_alpha = alpha;
            reference_colour = colour;
            continue;
        }
        EXPECT_TRUE(same_bits(alpha, reference_alpha)) << threads << " threads";
        // The stages one by one share the bands and their halos.
        std::vector<float> one_by_one = reference_alpha, on_one_thread = reference_alpha;
        // Both copies start from the same finished matte and go through the same two stages,
        // softening after choking. They differ only in the thread count, which is picked by the
        // vector's address.
        for (std::vector<float>* a : {&one_by_one, &on_one_thread}) {
            const int t = a == &one_by_one ? threads : 1;
            hf::apply_choke({2.5}, 320, 240, *a, t);
            hf::apply_soften({1.7}, 320, 240, *a, t);
        }
        // Bits are compared, not nearness: a pixel's result may not depend on where the frame is
        // cut into bands, so a band must read its neighbours' unprocessed input across the cut.
        EXPECT_TRUE(same_bits(one_by_one, on_one_thread)) << threads << " threads, one by one";
        EXPECT_EQ(colour.samples16, reference_colour.samples16) << threads << " threads";
    }
}

}  // namespace
