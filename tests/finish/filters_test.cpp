// Choke, spread and soften against independent references: ImageBufAlgo's own erode and
// dilate, and the soften's Gaussian summed directly in double precision; on a matte busy
// everywhere and on one flat but for a few features, which the filters pass over in part; and
// both smooth in their amount.
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "finish/finish.h"
#include "support/case_names.h"

namespace {

namespace hf = huesift_finish;
using test_support::operator<<;

struct Matte {
    const char* name;
    int32_t width, height;
    std::vector<float> values;  // every value k / 255
};

// Soft discs and a stripe along the frame's edge over a noisy floor; odd sizes, so that no
// band or block lines up with the frame.
Matte busy_matte() {
    Matte m{"busy", 67, 45, {}};
    m.values.resize(size_t(m.width) * m.height);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double d1 = std::hypot(x - 20.3, y - 18.7) - 9;
            const double d2 = std::hypot(x - 50.1, y - 30.2) - 5;
            double v = std::clamp(0.5 - std::min(d1, d2) / 3, 0.0, 1.0);
            if (x >= m.width - 3) v = 1;
            if ((noise >> 24) < 12) v = (noise >> 16 & 255) / 255.0;
            m.values[size_t(y) * m.width + x] = float(std::lround(v * 255)) / 255.0f;
        }
    return m;
}

// Screen and subject, flat, with a soft disc, a straight edge, specks on either side of the
// 64-column blocks' bounds and at the frame's corners, and a grey run in the subject.
Matte sparse_matte() {
    Matte m{"sparse", 301, 97, {}};
    m.values.assign(size_t(m.width) * m.height, 0.0f);
    auto at = [&](int32_t x, int32_t y) -> float& { return m.values[size_t(y) * m.width + x]; };
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 200; x < m.width; ++x) at(x, y) = 1;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            const double d = std::hypot(x - 90.4, y - 50.2) - 14;
            at(x, y) = float(std::lround(std::clamp(0.5 - d / 3, 0.0, 1.0) * 255)) / 255.0f;
        }
    for (int32_t x : {63, 64, 127, 128, 191, 255, 256}) at(x, 20 + x % 7) = 128.0f / 255;
    at(0, 0) = at(m.width - 1, m.height - 1) = at(0, m.height - 1) = 77.0f / 255;
    for (int32_t x = 230; x < 240; ++x) at(x, 70) = 0.6f;
    return m;
}

std::vector<float> oiio_morphology(const Matte& m, int32_t r, bool dilate) {
    const OIIO::ROI all(0, m.width, 0, m.height, 0, 1, 0, 1);
    OIIO::ImageBuf src(OIIO::ImageSpec(m.width, m.height, 1, OIIO::TypeDesc::FLOAT));
    src.set_pixels(all, OIIO::TypeDesc::FLOAT, m.values.data());
    OIIO::ImageBuf dst = dilate ? OIIO::ImageBufAlgo::dilate(src, 2 * r + 1, 2 * r + 1)
                                : OIIO::ImageBufAlgo::erode(src, 2 * r + 1, 2 * r + 1);
    std::vector<float> out(m.values.size());
    dst.get_pixels(all, OIIO::TypeDesc::FLOAT, out.data());
    return out;
}

// The matte after one stage, on one thread.
std::vector<float> choked(const Matte& m, double amount) {
    std::vector<float> a = m.values;
    hf::apply_choke({amount}, m.width, m.height, a, 1);
    return a;
}
std::vector<float> softened(const Matte& m, double radius) {
    std::vector<float> a = m.values;
    hf::apply_soften({radius}, m.width, m.height, a, 1);
    return a;
}

class Filters : public ::testing::TestWithParam<Matte> {};

// Whole amounts are ImageBufAlgo's erosion and dilation over the square, exactly; fractions
// blend the two whole amounts around them.
TEST_P(Filters, ChokeIsTheSquareErosionAndFractionsBlend) {
    const Matte& m = GetParam();
    for (int32_t r : {1, 2, 3, 6, 17, 40}) {
        if (r > 20 && m.width > 100) continue;  // a window wider than the busy frame is enough
        for (bool dilate : {false, true}) {
            const double sign = dilate ? -1 : 1;
            const std::vector<float> near = oiio_morphology(m, r, dilate);
            EXPECT_EQ(choked(m, sign * r), near) << "amount " << sign * r;
            const std::vector<float> far = oiio_morphology(m, r + 1, dilate);
            const std::vector<float> between = choked(m, sign * (r + 0.25));
            for (size_t i = 0; i < near.size(); ++i) {
                ASSERT_EQ(between[i], near[i] + 0.25f * (far[i] - near[i]))
                    << "amount " << sign * (r + 0.25) << " at " << i;
            }
        }
    }
    const std::vector<float> first = oiio_morphology(m, 1, false);
    const std::vector<float> third = choked(m, 0.75);
    const std::vector<float>& a = m.values;
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(third[i], a[i] + 0.75f * (first[i] - a[i]));
}

// The soften's kernel as the header states it: a Gaussian of standard deviation radius / 2,
// cut at 1.5 x radius and lowered to zero there, normalised; the frame's edge repeated.
std::vector<double> reference_soften(const Matte& m, double radius) {
    const double sigma = radius / 2, cut = 1.5 * radius;
    auto bell = [&](double x) { return std::exp(-x * x / (2 * sigma * sigma)); };
    std::vector<double> w;
    for (int k = 0; k < cut; ++k) w.push_back(std::max(0.0, bell(k) - bell(cut)));
    double sum = w[0];
    for (size_t k = 1; k < w.size(); ++k) sum += 2 * w[k];
    const int reach = int(w.size()) - 1;
    auto pixel = [&](int x, int y) {
        return double(m.values[size_t(std::clamp(y, 0, m.height - 1)) * m.width +
                               size_t(std::clamp(x, 0, m.width - 1))]);
    };
    std::vector<double> out(m.values.size());
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            double v = 0;
            for (int j = -reach; j <= reach; ++j) {
                double across = 0;
                for (int i = -reach; i <= reach; ++i)
                    across += w[size_t(std::abs(i))] * pixel(x + i, y + j);
                v += w[size_t(std::abs(j))] * across;
            }
            out[size_t(y) * m.width + x] = v / (sum * sum);
        }
    return out;
}

TEST_P(Filters, SoftenIsTheStatedGaussian) {
    const Matte& m = GetParam();
    for (double radius : {0.8, 1.0, 2.0, 3.7, 9.0, 40.0}) {
        if (radius > 20 && m.width > 100) continue;  // wider than the busy frame is enough
        const std::vector<double> expected = reference_soften(m, radius);
        const std::vector<float> got = softened(m, radius);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 2e-6) << "radius " << radius << " at " << i;
            if (expected[i] == 0) {
                ASSERT_EQ(got[i], 0.0f) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mattes, Filters, ::testing::Values(busy_matte(), sparse_matte()),
                         test_support::CaseName());

// Where the matte is flat over the whole kernel it keeps its exact value: the screen stays
// exactly 0 and the subject exactly 1, however wide the blur.
TEST(Soften, FlatAreasKeepTheirExactValue) {
    Matte m{"halves", 67, 45, std::vector<float>(67 * 45, 0.0f)};
    const int32_t w = m.width;
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 40; x < w; ++x) m.values[size_t(y) * w + x] = 1;
    for (size_t i = 0; i < 20; ++i) m.values[i * 7] = 0.37f;  // specks in the top rows
    for (double radius : {1.0, 4.0, 11.0}) {
        const std::vector<float> got = softened(m, radius);
        const int32_t reach = int32_t(std::ceil(1.5 * radius));
        for (int32_t y = reach + 1; y < m.height; ++y) {
            for (int32_t x = 0; x < 40 - reach; ++x) ASSERT_EQ(got[size_t(y) * w + x], 0.0f);
            for (int32_t x = 40 + reach; x < w; ++x) ASSERT_EQ(got[size_t(y) * w + x], 1.0f);
        }
    }
}

// From full spread to full choke, every pixel falls monotonically and continuously: a small
// step in the amount moves no pixel by more than that step's share of its range.
TEST(Choke, MovesMonotonicallyAndContinuouslyWithTheAmount) {
    const Matte m = busy_matte();
    std::vector<float> before = choked(m, -3);
    for (double amount = -3 + 0.125; amount <= 3; amount += 0.125) {
        const std::vector<float> now = choked(m, amount);
        for (size_t i = 0; i < now.size(); ++i) {
            ASSERT_LE(now[i], before[i]) << "amount " << amount << " at " << i;
        }
        before = now;
    }
    for (double whole : {-2.0, -1.0, 1.0, 2.0}) {
        const std::vector<float> below = choked(m, whole - 1e-4), above = choked(m, whole + 1e-4);
        for (size_t i = 0; i < below.size(); ++i) ASSERT_NEAR(below[i], above[i], 2e-4) << whole;
    }
}

// The blur grows continuously with the radius, through the radii where its kernel gains a
// pixel on each side (1.5 x radius a whole number).
TEST(Soften, GrowsContinuouslyWithTheRadius) {
    const Matte m = busy_matte();
    for (double radius : {2.0 / 3, 4.0 / 3, 2.0, 10.0 / 3, 6.0}) {
        const std::vector<float> below = softened(m, radius - 1e-5);
        const std::vector<float> above = softened(m, radius + 1e-5);
        for (size_t i = 0; i < below.size(); ++i) ASSERT_NEAR(below[i], above[i], 1e-4) << radius;
    }
}

}  // namespace
