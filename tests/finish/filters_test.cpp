// Choke, spread and soften against independent references: ImageBufAlgo's own erode and
// dilate, and the soften's Gaussian summed directly in double precision; and both smooth in
// their amount.
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "finish/finish.h"

namespace {

namespace hf = huesift_finish;

// Odd sizes, so that no band or block lines up with the frame.
constexpr int32_t W = 67, H = 45;

// Soft discs and a stripe along the frame's edge over a noisy floor, every value k / 255.
std::vector<float> busy_matte() {
    std::vector<float> a(size_t(W) * H);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double d1 = std::hypot(x - 20.3, y - 18.7) - 9;
            const double d2 = std::hypot(x - 50.1, y - 30.2) - 5;
            double v = std::clamp(0.5 - std::min(d1, d2) / 3, 0.0, 1.0);
            if (x >= W - 3) v = 1;
            if ((noise >> 24) < 12) v = (noise >> 16 & 255) / 255.0;
            a[size_t(y) * W + x] = float(std::lround(v * 255)) / 255.0f;
        }
    return a;
}

std::vector<float> oiio_morphology(const std::vector<float>& a, int32_t r, bool dilate) {
    OIIO::ImageBuf src(OIIO::ImageSpec(W, H, 1, OIIO::TypeDesc::FLOAT));
    src.set_pixels(OIIO::ROI(0, W, 0, H, 0, 1, 0, 1), OIIO::TypeDesc::FLOAT, a.data());
    OIIO::ImageBuf dst = dilate ? OIIO::ImageBufAlgo::dilate(src, 2 * r + 1, 2 * r + 1)
                                : OIIO::ImageBufAlgo::erode(src, 2 * r + 1, 2 * r + 1);
    std::vector<float> out(a.size());
    dst.get_pixels(OIIO::ROI(0, W, 0, H, 0, 1, 0, 1), OIIO::TypeDesc::FLOAT, out.data());
    return out;
}

// The matte after one stage, on one thread.
std::vector<float> choked(std::vector<float> a, double amount) {
    hf::apply_choke({amount}, W, H, a, 1);
    return a;
}
std::vector<float> softened(std::vector<float> a, double radius) {
    hf::apply_soften({radius}, W, H, a, 1);
    return a;
}

// Whole amounts are ImageBufAlgo's erosion and dilation over the square, exactly; fractions
// blend the two whole amounts around them.
TEST(Choke, WholeAmountsAreTheSquareErosionAndFractionsBlend) {
    const std::vector<float> a = busy_matte();
    for (int32_t r : {1, 2, 3, 6, 17}) {
        for (bool dilate : {false, true}) {
            const double sign = dilate ? -1 : 1;
            const std::vector<float> near = oiio_morphology(a, r, dilate);
            EXPECT_EQ(choked(a, sign * r), near) << "amount " << sign * r;
            const std::vector<float> far = oiio_morphology(a, r + 1, dilate);
            const std::vector<float> between = choked(a, sign * (r + 0.25));
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_EQ(between[i], near[i] + 0.25f * (far[i] - near[i]))
                    << "amount " << sign * (r + 0.25) << " at " << i;
            }
        }
    }
    const std::vector<float> first = oiio_morphology(a, 1, false);
    const std::vector<float> third = choked(a, 0.75);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(third[i], a[i] + 0.75f * (first[i] - a[i]));
}

// From full spread to full choke, every pixel falls monotonically and continuously: a small
// step in the amount moves no pixel by more than that step's share of its range.
TEST(Choke, MovesMonotonicallyAndContinuouslyWithTheAmount) {
    const std::vector<float> a = busy_matte();
    std::vector<float> before = choked(a, -3);
    for (double amount = -3 + 0.125; amount <= 3; amount += 0.125) {
        const std::vector<float> now = choked(a, amount);
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_LE(now[i], before[i]) << "amount " << amount << " at " << i;
        }
        before = now;
    }
    for (double whole : {-2.0, -1.0, 1.0, 2.0}) {
        const std::vector<float> below = choked(a, whole - 1e-4), above = choked(a, whole + 1e-4);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(below[i], above[i], 2e-4) << whole;
    }
}

// The soften's kernel as the header states it: a Gaussian of standard deviation radius / 2,
// cut at 1.5 x radius and lowered to zero there, normalised; the frame's edge repeated.
std::vector<double> reference_soften(const std::vector<float>& a, double radius) {
    const double sigma = radius / 2, cut = 1.5 * radius;
    auto bell = [&](double x) { return std::exp(-x * x / (2 * sigma * sigma)); };
    std::vector<double> w;
    for (int k = 0; k < cut; ++k) w.push_back(std::max(0.0, bell(k) - bell(cut)));
    double sum = w[0];
    for (size_t k = 1; k < w.size(); ++k) sum += 2 * w[k];
    const int m = int(w.size()) - 1;
    auto pixel = [&](int x, int y) {
        return double(a[size_t(std::clamp(y, 0, H - 1)) * W + size_t(std::clamp(x, 0, W - 1))]);
    };
    std::vector<double> out(a.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int j = -m; j <= m; ++j)
                for (int i = -m; i <= m; ++i)
                    v += w[size_t(std::abs(i))] * w[size_t(std::abs(j))] * pixel(x + i, y + j);
            out[size_t(y) * W + x] = v / (sum * sum);
        }
    return out;
}

TEST(Soften, IsTheStatedGaussian) {
    const std::vector<float> a = busy_matte();
    for (double radius : {0.8, 1.0, 2.0, 3.7, 9.0, 40.0}) {  // 40: wider than the frame
        const std::vector<double> expected = reference_soften(a, radius);
        const std::vector<float> got = softened(a, radius);
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_NEAR(got[i], expected[i], 2e-6) << "radius " << radius << " at " << i;
        }
    }
}

// Where the matte is flat over the whole kernel it keeps its exact value: the screen stays
// exactly 0 and the subject exactly 1, however wide the blur.
TEST(Soften, FlatAreasKeepTheirExactValue) {
    std::vector<float> a(size_t(W) * H, 0.0f);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 40; x < W; ++x) a[size_t(y) * W + x] = 1;
    for (size_t i = 0; i < 20; ++i) a[i * 7] = 0.37f;  // specks in the top rows
    for (double radius : {1.0, 4.0, 11.0}) {
        const std::vector<float> got = softened(a, radius);
        const int32_t reach = int32_t(std::ceil(1.5 * radius));
        for (int32_t y = reach + 1; y < H; ++y) {
            for (int32_t x = 0; x < 40 - reach; ++x) ASSERT_EQ(got[size_t(y) * W + x], 0.0f);
            for (int32_t x = 40 + reach; x < W; ++x) ASSERT_EQ(got[size_t(y) * W + x], 1.0f);
        }
    }
}

// The blur grows continuously with the radius, through the radii where its kernel gains a
// pixel on each side (1.5 x radius a whole number).
TEST(Soften, GrowsContinuouslyWithTheRadius) {
    const std::vector<float> a = busy_matte();
    for (double radius : {2.0 / 3, 4.0 / 3, 2.0, 10.0 / 3, 6.0}) {
        const std::vector<float> below = softened(a, radius - 1e-5);
        const std::vector<float> above = softened(a, radius + 1e-5);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(below[i], above[i], 1e-4) << radius;
    }
}

}  // namespace
