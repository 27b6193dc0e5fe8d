// The settings' ranges, and what they change: the part of the finishing a program checks and
// records its settings with, without the stages (and OpenImageIO, whose pool runs them).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "finish/finish.h"

namespace huesift_finish {
namespace {

// For messages only: %g keeps six significant digits, so 0.12345678 reads as 0.123457.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// NaN lies outside every range.
void check_range(double v, double low, double high, const std::string& what) {
    // Written as a negation because NaN fails both comparisons; testing v < low || v > high would
    // let it through.
    if (!(v >= low && v <= high)) {
        throw FinishError(what + " " + number(v) + " is outside " + number(low) + ".." +
                          number(high));
    }
}

// Throws at the first value that breaks a rule, naming its path, such as
// shapes[0].keys[1].points[2].x.
void check_shape(const Shape& shape, size_t index) {
    const std::string what = "shapes[" + std::to_string(index) + "]";
    check_range(shape.feather, 0, FINISH_FEATHER_MAX, what + ".feather");
    // Must come before the read of keys[0] below.
    if (shape.keys.empty()) throw FinishError(what + ".keys is empty; a shape needs 1 or more");
    const bool rectangle = shape.kind == ShapeKind::rectangle;
    const size_t count = shape.keys[0].points.size();
    for (size_t k = 0; k < shape.keys.size(); ++k) {
        const ShapeKey& key = shape.keys[k];
        const std::string at = what + ".keys[" + std::to_string(k) + "]";
        const size_t n = key.points.size();
        if (rectangle && n != 2) {
            throw FinishError(at + " has " + std::to_string(n) +
                              " points; a rectangle needs 2 (opposite corners)");
        }
        if (!rectangle && (n < 3 || n > FINISH_SHAPE_POINTS_MAX)) {
            throw FinishError(at + " has " + std::to_string(n) + " points; a polygon needs 3.." +
                              std::to_string(FINISH_SHAPE_POINTS_MAX));
        }
        // shape_points_at blends two keys point by point, using one key's count to index both, so
        // the counts must agree.
        if (n != count) {
            throw FinishError(at + " has " + std::to_string(n) +
                              " points; the shape's first key has " + std::to_string(count));
        }
        // Tested before the order of times, which an infinite time could pass; blending divides by
        // the difference of two times.
        if (!std::isfinite(key.time))
            throw FinishError(at + ".time " + number(key.time) + " is not a number");
        // Times must strictly ascend, since shape_points_at finds its keys by binary search. Times
        // 0, 2, 2 fail at keys[2].
        if (k > 0 && !(key.time > shape.keys[k - 1].time)) {
            throw FinishError(at + ".time " + number(key.time) + " is not after the key before (" +
                              number(shape.keys[k - 1].time) + ")");
        }
        for (size_t p = 0; p < n; ++p) {
            const std::string point = at + ".points[" + std::to_string(p) + "]";
            check_range(key.points[p].x, -FINISH_COORDINATE_LIMIT, FINISH_COORDINATE_LIMIT,
                        point + ".x");
            check_range(key.points[p].y, -FINISH_COORDINATE_LIMIT, FINISH_COORDINATE_LIMIT,
                        point + ".y");
        }
    }
}

}  // namespace

// Returns quietly when all is in range and throws FinishError at the first value that is not.
// Later checks rely on earlier ones having ruled out NaN.
void check_settings(const FinishSettings& s) {
    for (size_t i = 0; i < s.shapes.size(); ++i) check_shape(s.shapes[i], i);
    check_range(s.levels.black, 0, 1, "levels.black");
    check_range(s.levels.white, 0, 1, "levels.white");
    // Strict, so that the range from black to white has a width: 0.5 and 0.5 are each in range but
    // fail here.
    if (!(s.levels.black < s.levels.white)) {
        throw FinishError("levels.white " + number(s.levels.white) + " is not above levels.black " +
                          number(s.levels.black));
    }
    check_range(s.levels.gamma, FINISH_GAMMA_MIN, FINISH_GAMMA_MAX, "levels.gamma");
    check_range(s.choke.amount, -FINISH_CHOKE_MAX, FINISH_CHOKE_MAX, "choke.amount");
    check_range(s.soften.radius, 0, FINISH_SOFTEN_MAX, "soften.radius");
    check_range(s.despill.amount, 0, 1, "despill.amount");
    const char* channel[3] = {"despill.screen.red", "despill.screen.green", "despill.screen.blue"};
    for (int c = 0; c < 3; ++c) check_range(s.despill.screen[c], 0, 1, channel[c]);
    const std::array<double, 3>& sc = s.despill.screen;
    const double top = std::max({sc[0], sc[1], sc[2]});
    // The three comparisons add up to the number of channels that share the maximum: 0.2,0.7,0.7
    // gives 2 and is refused, 0.15,0.67,0.27 gives 1. With the amount at 0 a grey screen passes,
    // as no channel needs choosing.
    if (s.despill.amount > 0 && (sc[0] == top) + (sc[1] == top) + (sc[2] == top) != 1) {
        throw FinishError("despill.screen " + number(sc[0]) + "," + number(sc[1]) + "," +
                          number(sc[2]) + " has no single largest channel to despill");
    }
}

// Compares exactly with the default levels. Any shape counts as a change, even one that would
// leave every pixel as it was.
bool changes_alpha(const FinishSettings& s) {
    const LevelsSettings neutral;
    return !s.shapes.empty() || s.levels.black != neutral.black ||
           s.levels.white != neutral.white || s.levels.gamma != neutral.gamma ||
           s.choke.amount != 0 || s.soften.radius != 0;
}

// The screen colour alone changes nothing; only the amount counts.
bool changes_colour(const FinishSettings& s) {
    return s.despill.amount != 0;
}

// Takes the first of each four bytes, the alpha, and maps 0..255 to 0..1. Bytes after the last
// whole pixel are ignored: 10 bytes give 2 values.
std::vector<float> alpha_from_argb(std::span<const uint8_t> argb) {
    std::vector<float> alpha(argb.size() / 4);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = float(argb[4 * i]) / 255.0f;
    return alpha;
}

}  // namespace huesift_finish
