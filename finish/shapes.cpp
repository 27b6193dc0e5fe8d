// Garbage and holdout shapes: each shape's coverage of the pixel centres, row by row. A row's
// inside spans come from the outline's crossings (nonzero winding); only pixels within half
// the edge's width of the outline need their distance to it, and those are found edge by edge
// from the part of each edge near the row, so the cost follows the outline's length and not
// the frame's area times its points.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "finish/finish.h"
#include "finish/rows.h"
#include "finish/stages.h"

namespace huesift_finish {

std::vector<ShapePoint> shape_points_at(const Shape& shape, double time) {
    const std::vector<ShapeKey>& keys = shape.keys;
    if (keys.empty()) return {};
    if (time <= keys.front().time) return keys.front().points;
    if (time >= keys.back().time) return keys.back().points;
    // The first key after `time`; keys ascend, so the one before it is at or before `time`.
    const auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                        [](double t, const ShapeKey& key) { return t < key.time; });
    const ShapeKey& b = *after;
    const ShapeKey& a = *(after - 1);
    const double f = (time - a.time) / (b.time - a.time);
    std::vector<ShapePoint> points(a.points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].x = a.points[i].x + (b.points[i].x - a.points[i].x) * f;
        points[i].y = a.points[i].y + (b.points[i].y - a.points[i].y) * f;
    }
    return points;
}

std::vector<ShapePoint> shape_outline_at(const Shape& shape, double time) {
    std::vector<ShapePoint> points = shape_points_at(shape, time);
    if (shape.kind != ShapeKind::rectangle || points.size() != 2) return points;
    const ShapePoint a = points[0], b = points[1];
    return {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
}

namespace {

struct Edge {
    double x0, y0, x1, y1;
    double inverse_length2;  // 0 for an edge of no length, whose distance is to its point
};

// One shape at one time, ready for its rows.
struct Outline {
    std::vector<Edge> edges;
    double width = 1;  // of the soft edge: the feather, at least one pixel
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    ShapeRole role = ShapeRole::garbage;
};

Outline make_outline(const Shape& shape, double time) {
    Outline o;
    o.role = shape.role;
    o.width = std::max(1.0, shape.feather);
    const std::vector<ShapePoint> points = shape_outline_at(shape, time);
    o.x_min = o.y_min = std::numeric_limits<double>::infinity();
    o.x_max = o.y_max = -o.y_min;
    for (size_t i = 0; i < points.size(); ++i) {
        const ShapePoint a = points[i], b = points[(i + 1) % points.size()];
        const double length2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        o.edges.push_back({a.x, a.y, b.x, b.y, length2 > 0 ? 1 / length2 : 0});
        o.x_min = std::min(o.x_min, a.x);
        o.x_max = std::max(o.x_max, a.x);
        o.y_min = std::min(o.y_min, a.y);
        o.y_max = std::max(o.y_max, a.y);
    }
    return o;
}

// The squared distance of (px, py) to the edge.
double segment_distance2(double px, double py, const Edge& e) {
    const double vx = e.x1 - e.x0, vy = e.y1 - e.y0;
    double t = ((px - e.x0) * vx + (py - e.y0) * vy) * e.inverse_length2;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double dx = px - (e.x0 + t * vx), dy = py - (e.y0 + t * vy);
    return dx * dx + dy * dy;
}

// Pixels [from, to) of a row.
struct Span {
    int32_t from = 0, to = 0;
};

// d2[x] lowered to the squared distance of pixel centre (x + 0.5, yc) to the edge.
HUESIFT_FINISH_VECTOR_LOOP void nearest_distances(double* d2, Span span, double yc, const Edge& e) {
    for (int32_t x = span.from; x < span.to; ++x) {
        d2[x] = std::min(d2[x], segment_distance2(x + 0.5, yc, e));
    }
}

// The coverage of the pixels whose distance to the outline is below half the edge's width
// (squared: half2): linear across the edge, inside as `coverage` had it (1) or outside (0).
// Their distances go back to half2 for the next row.
HUESIFT_FINISH_VECTOR_LOOP void band_coverage(float* coverage, double* d2, Span span, double half2,
                                              double edge_width) {
    for (int32_t x = span.from; x < span.to; ++x) {
        const bool near = d2[x] < half2;
        const double d = std::sqrt(d2[x]);
        const double signed_d = coverage[x] > 0 ? -d : d;
        const double c = 0.5 - signed_d / edge_width;
        const float edge = float(c < 0 ? 0 : (c > 1 ? 1 : c));
        coverage[x] = near ? edge : coverage[x];
        d2[x] = half2;
    }
}

// The first pixel whose centre lies at or right of x, clamped to 0..width.
int32_t first_centre_at(double x, int32_t width) {
    const double i = std::ceil(x - 0.5);
    return int32_t(std::clamp(i, 0.0, double(width)));
}

// Scratch of one thread: crossings and distances of one row.
struct RowScratch {
    std::vector<std::pair<double, int>> crossings;
    std::vector<double> distance2;  // squared, half the edge's width squared where untouched
    std::vector<Span> touched;      // where distances were taken
};

// The shape's coverage of row y's pixel centres into `coverage`, over the span it returns,
// where the shape may cover (0 everywhere else, and not written there).
Span cover_row(const Outline& o, int32_t y, int32_t width, float* coverage, RowScratch& s) {
    const double yc = y + 0.5;
    const double half = o.width / 2;
    if (yc < o.y_min - half || yc > o.y_max + half) return {};
    const Span span{first_centre_at(o.x_min - half, width), first_centre_at(o.x_max + half, width)};
    std::fill(coverage + span.from, coverage + span.to, 0.0f);

    // Inside: the spans where the winding number is not zero.
    s.crossings.clear();
    for (const Edge& e : o.edges) {
        const bool down = e.y0 <= yc && yc < e.y1, up = e.y1 <= yc && yc < e.y0;
        if (!down && !up) continue;
        const double x = e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0);
        s.crossings.emplace_back(x, down ? 1 : -1);
    }
    std::sort(s.crossings.begin(), s.crossings.end());
    int winding = 0;
    for (size_t i = 0; i + 1 < s.crossings.size(); ++i) {
        winding += s.crossings[i].second;
        if (winding == 0) continue;
        const int32_t from = first_centre_at(s.crossings[i].first, width);
        const int32_t to = first_centre_at(s.crossings[i + 1].first, width);
        std::fill(coverage + from, coverage + std::max(from, to), 1.0f);
    }

    // The edge band: the distance to the nearest edge, where it is below half the width
    // (compared squared; the root only for the pixels in the band).
    const double half2 = half * half;
    s.distance2.resize(size_t(width), half2);
    s.touched.clear();
    for (const Edge& e : o.edges) {
        const double ey0 = std::min(e.y0, e.y1), ey1 = std::max(e.y0, e.y1);
        if (yc < ey0 - half || yc > ey1 + half) continue;
        // The edge's x extent between the lines yc - half and yc + half.
        double xa = std::min(e.x0, e.x1), xb = std::max(e.x0, e.x1);
        if (e.y1 != e.y0) {
            const double ta = std::clamp((yc - half - e.y0) / (e.y1 - e.y0), 0.0, 1.0);
            const double tb = std::clamp((yc + half - e.y0) / (e.y1 - e.y0), 0.0, 1.0);
            const double xta = e.x0 + ta * (e.x1 - e.x0), xtb = e.x0 + tb * (e.x1 - e.x0);
            xa = std::min(xta, xtb);
            xb = std::max(xta, xtb);
        }
        const int32_t from = first_centre_at(xa - half, width);
        const int32_t to = first_centre_at(xb + half, width);
        if (from >= to) continue;
        nearest_distances(s.distance2.data(), {from, to}, yc, e);
        s.touched.push_back({from, to});
    }
    // Each pixel once: the first visit sets its distance back, which a later one passes over.
    for (const Span& t : s.touched) band_coverage(coverage, s.distance2.data(), t, half2, o.width);
    return span;
}

// The union of shapes of one role: the largest coverage.
HUESIFT_FINISH_VECTOR_LOOP void unite(float* union_of, const float* coverage, Span span) {
    for (int32_t x = span.from; x < span.to; ++x) union_of[x] = std::max(union_of[x], coverage[x]);
}

// Alpha outside the garbage shapes' union cut away by its coverage.
HUESIFT_FINISH_VECTOR_LOOP void cut(float* alpha, const float* garbage, Span span) {
    for (int32_t x = span.from; x < span.to; ++x) alpha[x] *= garbage[x];
}

// Alpha raised to 1 by the holdouts' union; untouched where none covers.
HUESIFT_FINISH_VECTOR_LOOP void hold(float* alpha, const float* holdout, Span span) {
    for (int32_t x = span.from; x < span.to; ++x) {
        const float h = holdout[x];
        alpha[x] = h > 0 ? 1.0f - (1.0f - h) * (1.0f - alpha[x]) : alpha[x];
    }
}

}  // namespace

void shape_rows(const std::vector<Shape>& shapes, double time, float* rows, int32_t width,
                int32_t first_row, int32_t count) {
    if (shapes.empty()) return;
    std::vector<Outline> outlines;
    bool any_garbage = false;
    for (const Shape& shape : shapes) {
        outlines.push_back(make_outline(shape, time));
        any_garbage |= shape.role == ShapeRole::garbage;
    }
    std::vector<RowScratch> scratch(outlines.size());  // one an outline: its own band width
    const size_t n = static_cast<size_t>(width);
    // The union of each role's shapes (the largest coverage), over the span they reach; 0
    // everywhere between rows, so that each row clears only what it reached.
    std::vector<float> one(n), garbage(n), holdout(n);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t y = first_row + i;
        Span garbage_span{width, 0}, holdout_span{width, 0};
        for (size_t k = 0; k < outlines.size(); ++k) {
            const Outline& o = outlines[k];
            const Span span = cover_row(o, y, width, one.data(), scratch[k]);
            if (span.from >= span.to) continue;
            const bool is_garbage = o.role == ShapeRole::garbage;
            unite(is_garbage ? garbage.data() : holdout.data(), one.data(), span);
            Span& reach = is_garbage ? garbage_span : holdout_span;
            reach = {std::min(reach.from, span.from), std::max(reach.to, span.to)};
        }
        float* row = rows + size_t(i) * n;
        // Inside a garbage shape the alpha is multiplied by exactly 1, and outside every
        // holdout it is not touched: the module's alpha stays as it was there. Inside a
        // holdout, 1 - 0 * (1 - alpha) is exactly 1.
        if (any_garbage) {
            garbage_span.to = std::max(garbage_span.to, garbage_span.from);
            std::fill(row, row + garbage_span.from, 0.0f);
            cut(row, garbage.data(), garbage_span);
            std::fill(row + garbage_span.to, row + n, 0.0f);
        }
        hold(row, holdout.data(), holdout_span);
        for (const auto& [buffer, reach] :
             {std::pair{garbage.data(), garbage_span}, std::pair{holdout.data(), holdout_span}}) {
            if (reach.from < reach.to) std::fill(buffer + reach.from, buffer + reach.to, 0.0f);
        }
    }
}

void apply_shapes(const std::vector<Shape>& shapes, double time, int32_t width, int32_t height,
                  std::span<float> alpha, int threads) {
    if (shapes.empty()) return;
    for_row_bands(width, height, threads, [&](int32_t first, int32_t end) {
        shape_rows(shapes, time, alpha.data() + size_t(first) * size_t(width), width, first,
                   end - first);
    });
}

}  // namespace huesift_finish
