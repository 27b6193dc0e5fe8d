// The settings' ranges, and the stages in their order.
#include "finish/finish.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "finish/rows.h"
#include "finish/stages.h"

namespace huesift_finish {
namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// NaN lies outside every range.
void check_range(double v, double low, double high, const std::string& what) {
    if (!(v >= low && v <= high)) {
        throw FinishError(what + " " + number(v) + " is outside " + number(low) + ".." +
                          number(high));
    }
}

void check_shape(const Shape& shape, size_t index) {
    const std::string what = "shapes[" + std::to_string(index) + "]";
    check_range(shape.feather, 0, FINISH_FEATHER_MAX, what + ".feather");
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
        if (n != count) {
            throw FinishError(at + " has " + std::to_string(n) +
                              " points; the shape's first key has " + std::to_string(count));
        }
        if (!std::isfinite(key.time))
            throw FinishError(at + ".time " + number(key.time) + " is not a number");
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

size_t samples_held(const media::Picture& p) {
    switch (p.type) {
        case media::SampleType::UINT8:
            return p.samples8.size();
        case media::SampleType::FLOAT:
            return p.samples32.size();
        default:
            return p.samples16.size();
    }
}

}  // namespace

void check_settings(const FinishSettings& s) {
    for (size_t i = 0; i < s.shapes.size(); ++i) check_shape(s.shapes[i], i);
    check_range(s.levels.black, 0, 1, "levels.black");
    check_range(s.levels.white, 0, 1, "levels.white");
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
    if (s.despill.amount > 0 && (sc[0] == top) + (sc[1] == top) + (sc[2] == top) != 1) {
        throw FinishError("despill.screen " + number(sc[0]) + "," + number(sc[1]) + "," +
                          number(sc[2]) + " has no single largest channel to despill");
    }
}

bool changes_alpha(const FinishSettings& s) {
    const LevelsSettings neutral;
    return !s.shapes.empty() || s.levels.black != neutral.black ||
           s.levels.white != neutral.white || s.levels.gamma != neutral.gamma ||
           s.choke.amount != 0 || s.soften.radius != 0;
}

bool changes_colour(const FinishSettings& s) {
    return s.despill.amount != 0;
}

std::vector<float> alpha_from_argb(std::span<const uint8_t> argb) {
    std::vector<float> alpha(argb.size() / 4);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = float(argb[4 * i]) / 255.0f;
    return alpha;
}

void apply_finishing(const FinishSettings& settings, double time, media::Picture& colour,
                     std::vector<float>& alpha, int threads) {
    check_settings(settings);
    const size_t pixels = colour.width > 0 && colour.height > 0 ? size_t(colour.pixel_count()) : 0;
    if (alpha.size() != pixels) {
        throw FinishError("the matte has " + std::to_string(alpha.size()) +
                          " values for a picture of " + std::to_string(pixels) + " pixels");
    }
    // Without a stage on the colour, a picture that holds no samples gives the size alone.
    const bool size_only = !changes_colour(settings) && samples_held(colour) == 0;
    if (!size_only && samples_held(colour) != 4 * pixels) {
        throw FinishError("the picture holds " + std::to_string(samples_held(colour)) +
                          " samples of its type for " + std::to_string(pixels) + " pixels of 4");
    }
    const bool colour_on = changes_colour(settings);
    if (!changes_alpha(settings)) {
        if (colour_on) apply_despill(settings.despill, colour, threads);
        return;
    }
    // Every stage in one pass over bands of rows, each band with the rows its choke and soften
    // reach beyond it, so that the threads start once for the whole frame.
    const int32_t w = colour.width, h = colour.height;
    const LevelsSettings& levels = settings.levels;
    const bool levels_on = levels.black != 0 || levels.white != 1 || levels.gamma != 1;
    const LevelsTable table = levels_table(levels);
    const std::vector<float> weights =
        settings.soften.radius > 0 ? soften_weights(settings.soften.radius) : std::vector<float>{1};
    const int32_t halo = choke_margin(settings.choke) + int32_t(weights.size()) - 1;
    for_bands_with_halo(
        alpha.data(), w, h, halo, threads,
        [&](float* rows, int32_t first_row, int32_t count, int32_t own_first, int32_t own_end) {
            shape_rows(settings.shapes, time, rows, w, first_row, count);
            if (levels_on) levels_values(table, rows, size_t(count) * size_t(w));
            choke_frame(settings.choke, rows, w, count);
            soften_frame(weights, rows, w, count);
            if (colour_on) {
                despill_pixels(settings.despill, colour, size_t(own_first) * size_t(w),
                               size_t(own_end) * size_t(w));
            }
        });
}

}  // namespace huesift_finish
