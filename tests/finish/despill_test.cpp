// Despill at every sample type a picture holds, straight and premultiplied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// Half a step of the type: how far a stored result may lie from the exact one.
double half_step(SampleType type, double v) {
    switch (type) {
        case SampleType::UINT8:
            return 0.5 / 255 + 1e-9;
        case SampleType::UINT16:
            return 0.5 / 65535 + 1e-9;
        case SampleType::HALF:
            return std::max(std::abs(v), 6.1e-5) * std::ldexp(1.0, -11) * 1.01;
        case SampleType::FLOAT:
            return std::max(std::abs(v), 1e-30) * 1e-6;
    }
    return 0;
}

struct DespillCase {
    const char* name;
    hf::DespillSettings settings;
    std::vector<double> rgba;  // one pixel
    int channel;               // the channel that changes
    double expected;           // its exact new value, in the stored pixel's terms
};

const DespillCase CASES[] = {
    {"green_to_the_average", {1, hf::DespillLimit::average, {0, 1, 0}}, {0.2, 0.8, 0.4, 1}, 1, 0.3},
    {"green_halfway",
     {0.5, hf::DespillLimit::average, {0.2, 0.7, 0.3}},
     {0.2, 0.8, 0.4, 1},
     1,
     0.55},
    {"green_to_the_larger", {1, hf::DespillLimit::larger, {0, 1, 0}}, {0.2, 0.8, 0.4, 1}, 1, 0.4},
    {"blue_screen", {1, hf::DespillLimit::average, {0.1, 0.3, 0.9}}, {0.3, 0.5, 0.9, 1}, 2, 0.4},
    {"red_screen", {0.25, hf::DespillLimit::larger, {0.8, 0.1, 0.1}}, {0.9, 0.1, 0.5, 1}, 0, 0.8},
    {"no_excess_stays", {1, hf::DespillLimit::average, {0, 1, 0}}, {0.6, 0.3, 0.2, 1}, 1, 0.3},
};

class Despill : public ::testing::TestWithParam<DespillCase> {};

// The stored samples (integers exactly, half and float to their precision) are the exact
// result in the type, the other channels and alpha keep their bits, and premultiplied colour
// gives the straight result times alpha.
TEST_P(Despill, AtEveryTypeAndAlphaForm) {
    const DespillCase& c = GetParam();
    for (SampleType type :
         {SampleType::UINT8, SampleType::UINT16, SampleType::HALF, SampleType::FLOAT}) {
        for (double alpha : {1.0, 0.5}) {
            std::vector<double> rgba = c.rgba;
            for (int k = 0; k < 3; ++k) rgba[size_t(k)] *= alpha;  // premultiplied below 1
            rgba[3] = alpha;
            Picture p = finish_tests::picture_of(type, 1, 1, rgba, alpha < 1);
            const Picture before = p;
            hf::apply_despill(c.settings, p);
            const std::string what =
                std::string(media::sample_type_name(type)) + " alpha " + std::to_string(alpha);
            // The exact result from the samples as stored.
            const double s = hf::sample_unit(before, size_t(c.channel));
            const double a = hf::sample_unit(before, size_t((c.channel + 1) % 3));
            const double b = hf::sample_unit(before, size_t((c.channel + 2) % 3));
            const double limit =
                c.settings.limit == hf::DespillLimit::average ? (a + b) / 2 : std::max(a, b);
            const double exact = s - c.settings.amount * std::max(0.0, s - limit);
            EXPECT_NEAR(hf::sample_unit(p, size_t(c.channel)), exact, half_step(type, exact))
                << what;
            EXPECT_NEAR(exact, c.expected * alpha, 1.5 / 255) << what;  // the case's own figure
            for (int k = 0; k < 4; ++k) {
                if (k == c.channel) continue;
                EXPECT_EQ(hf::sample_unit(p, size_t(k)), hf::sample_unit(before, size_t(k)))
                    << what << " channel " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Despill, ::testing::ValuesIn(CASES), test_support::CaseName());

// A pixel whose screen channel is no larger than its limit keeps its bits: NaN, infinities
// and negative zero in float and half pictures included.
TEST(DespillBits, PixelsWithoutExcessKeepTheirBits) {
    Picture f = media::make_picture(3, 1, SampleType::FLOAT);
    const uint32_t nan_bits = 0x7fa00001;  // a signalling NaN, which arithmetic would quieten
    std::memcpy(&f.samples32[1], &nan_bits, 4);
    f.samples32[0] = 0.5f;
    f.samples32[2] = 0.5f;
    f.samples32[5] = -0.0f;
    f.samples32[4] = std::numeric_limits<float>::infinity();
    f.samples32[8] = 0.1f;
    f.samples32[9] = -std::numeric_limits<float>::infinity();
    const Picture before = f;
    hf::apply_despill({1, hf::DespillLimit::average, {0, 1, 0}}, f);
    EXPECT_EQ(std::memcmp(f.samples32.data(), before.samples32.data(), 4 * f.samples32.size()), 0);

    Picture h = media::make_picture(2, 1, SampleType::HALF);
    h.samples16 = {0x3800, 0x7d01, 0x3800, 0x3c00, 0x3c00, 0x8000, 0x3c00, 0x3c00};
    const Picture half_before = h;
    hf::apply_despill({1, hf::DespillLimit::larger, {0, 1, 0}}, h);
    EXPECT_EQ(h.samples16, half_before.samples16);
}

}  // namespace
