// Garbage and holdout shapes: their points between keyframes, their fill, edges and feather.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "finish/finish.h"
#include "support/case_names.h"

namespace {

namespace hf = huesift_finish;
using test_support::operator<<;

constexpr int32_t W = 64, H = 48;

hf::Shape animated() {
    hf::Shape s;
    s.keys = {{1, {{0, 0}, {10, 0}, {0, 10}}},
              {3, {{4, 2}, {14, 2}, {4, 12}}},
              {4, {{4, 2}, {24, 2}, {4, 12}}}};
    return s;
}

struct TimeCase {
    const char* name;
    double time;
    std::vector<hf::ShapePoint> points;
};

const TimeCase TIME_CASES[] = {
    {"before_the_first_key_holds_it", -5, {{0, 0}, {10, 0}, {0, 10}}},
    {"on_the_first_key", 1, {{0, 0}, {10, 0}, {0, 10}}},
    {"halfway_to_the_second", 2, {{2, 1}, {12, 1}, {2, 11}}},
    {"on_a_middle_key", 3, {{4, 2}, {14, 2}, {4, 12}}},
    {"a_quarter_into_the_last_span", 3.25, {{4, 2}, {16.5, 2}, {4, 12}}},
    {"after_the_last_key_holds_it", 100, {{4, 2}, {24, 2}, {4, 12}}},
};

class ShapeTimes : public ::testing::TestWithParam<TimeCase> {};

// Point i moves linearly from its place in one key to its place in the next.
TEST_P(ShapeTimes, PointsMoveLinearlyBetweenKeys) {
    const std::vector<hf::ShapePoint> got = hf::shape_points_at(animated(), GetParam().time);
    ASSERT_EQ(got.size(), GetParam().points.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].x, GetParam().points[i].x) << "point " << i;
        EXPECT_DOUBLE_EQ(got[i].y, GetParam().points[i].y) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShapeTimes, ::testing::ValuesIn(TIME_CASES),
                         test_support::CaseName());

std::vector<float> shaped(const std::vector<hf::Shape>& shapes, double time, float base) {
    std::vector<float> a(size_t(W) * H, base);
    hf::apply_shapes(shapes, time, W, H, a, 1);
    return a;
}

// An animated shape at a time cuts exactly what the still shape of its points there cuts.
TEST(Shapes, AnimatedShapeAtATimeIsTheStillShapeOfItsPoints) {
    hf::Shape moving;
    moving.role = hf::ShapeRole::holdout;
    moving.feather = 3;
    moving.keys = {{0, {{5, 5}, {30, 8}, {12, 40}}}, {10, {{25, 5}, {60, 20}, {30, 44}}}};
    for (double time : {0.0, 2.5, 7.0, 10.0}) {
        hf::Shape still = moving;
        still.keys = {{0, hf::shape_points_at(moving, time)}};
        EXPECT_EQ(shaped({moving}, time, 0.25f), shaped({still}, 0, 0.25f)) << "time " << time;
    }
}

// The fill follows the nonzero winding rule, whichever way the outline runs: a star drawn in
// one stroke covers its centre, and reversing the points changes nothing.
TEST(Shapes, FillIsNonzeroAndIndependentOfDirection) {
    std::vector<hf::ShapePoint> star;
    for (int i = 0; i < 5; ++i) {
        const double angle = -M_PI / 2 + i * 4 * M_PI / 5;  // every second point of a pentagon
        star.push_back({32 + 20 * std::cos(angle), 24 + 20 * std::sin(angle)});
    }
    hf::Shape forward;
    forward.role = hf::ShapeRole::holdout;
    forward.keys = {{0, star}};
    hf::Shape backward = forward;
    std::reverse(backward.keys[0].points.begin(), backward.keys[0].points.end());
    const std::vector<float> a = shaped({forward}, 0, 0);
    EXPECT_EQ(a[size_t(24) * W + 32], 1.0f);  // the centre, wound twice
    EXPECT_EQ(a[size_t(24) * W + 2], 0.0f);
    EXPECT_EQ(a, shaped({backward}, 0, 0));
}

// The antialiased edge covers what the outline covers: the coverage of a triangle sums to its
// area (but for a pixel or two at its sharp corners), and a rectangle's corners may come in
// either order.
TEST(Shapes, EdgesCoverTheShapesArea) {
    const hf::ShapePoint p[3] = {{10.3, 5.2}, {50.7, 9.9}, {20.1, 40.6}};
    hf::Shape triangle;
    triangle.keys = {{0, {p[0], p[1], p[2]}}};
    const std::vector<float> a = shaped({triangle}, 0, 1);
    double sum = 0;
    for (float v : a) sum += v;
    const double area =
        std::abs((p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y)) / 2;
    EXPECT_NEAR(sum, area, 0.005 * area);

    hf::Shape rect;
    rect.kind = hf::ShapeKind::rectangle;
    rect.feather = 2.5;
    rect.keys = {{0, {{40.5, 30.25}, {8.75, 4}}}};
    hf::Shape ordered = rect;
    ordered.keys = {{0, {{8.75, 4}, {40.5, 30.25}}}};
    EXPECT_EQ(shaped({rect}, 0, 1), shaped({ordered}, 0, 1));
}

// Garbage and holdout shapes of different feathers together do what each does in turn.
TEST(Shapes, TogetherAsEachInTurn) {
    hf::Shape garbage;
    garbage.keys = {{0, {{4, 4}, {60, 6}, {58, 44}, {6, 40}}}};
    garbage.feather = 9;
    hf::Shape holdout;
    holdout.role = hf::ShapeRole::holdout;
    holdout.kind = hf::ShapeKind::rectangle;
    holdout.feather = 2;
    holdout.keys = {{0, {{20, 15}, {44, 38}}}};
    std::vector<float> in_turn(size_t(W) * H);
    for (size_t i = 0; i < in_turn.size(); ++i) in_turn[i] = float(i % 256) / 255.0f;
    std::vector<float> together = in_turn;
    hf::apply_shapes({garbage}, 0, W, H, in_turn, 1);
    hf::apply_shapes({holdout}, 0, W, H, in_turn, 1);
    hf::apply_shapes({garbage, holdout}, 0, W, H, together, 1);
    EXPECT_EQ(together, in_turn);
}

}  // namespace
