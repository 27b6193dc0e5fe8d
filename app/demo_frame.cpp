#include "app/demo_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "finish/plate_noise.h"

namespace huesift_app {
namespace {

using plate_noise::ellipse_distance;
using plate_noise::mix;
using plate_noise::smoothstep;
using plate_noise::unit;

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay;
    double len2 = vx * vx + vy * vy;
    double t = len2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0.0;
    double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

struct Colour {
    double r, g, b;
};

Colour blend(Colour under, Colour over, double coverage) {
    return {under.r + (over.r - under.r) * coverage, under.g + (over.g - under.g) * coverage,
            under.b + (over.b - under.b) * coverage};
}

}  // namespace

hostsim::RgbaImage make_demo_frame(int32_t width, int32_t height) {
    const double w = width, h = height;
    // The figure: a head, a neck and shoulders rising from the bottom edge.
    const double head_x = 0.5 * w, head_y = 0.37 * h, head_rx = 0.1 * w, head_ry = 0.155 * h;
    const double body_x = 0.5 * w, body_y = 1.02 * h, body_rx = 0.33 * w, body_ry = 0.36 * h;
    const double neck_half = 0.05 * w, neck_top = head_y + 0.1 * h, neck_bottom = 0.72 * h;
    const double edge = 1.6;  // half-width of the soft edge, in pixels

    // Hair strands: gently curling polylines leaving the top of the head.
    struct Segment {
        double ax, ay, bx, by;
    };
    std::vector<Segment> strands;
    const int strand_count = 70;
    for (int i = 0; i < strand_count; ++i) {
        uint64_t seed = mix(1000 + i);
        double angle = -3.05 + 2.95 * (i + unit(seed)) / strand_count;  // from left over the top
        double x = head_x + std::cos(angle) * head_rx * 0.97;
        double y = head_y + std::sin(angle) * head_ry * 0.97;
        double heading = angle + (unit(mix(seed)) - 0.5) * 0.6;
        double curl = (unit(mix(seed + 1)) - 0.5) * 0.12;
        int steps = 10 + int(unit(mix(seed + 2)) * 18);
        for (int s = 0; s < steps; ++s) {
            double nx = x + std::cos(heading) * 3.0, ny = y + std::sin(heading) * 3.0;
            strands.push_back({x, y, nx, ny});
            x = nx;
            y = ny;
            heading += curl + 0.02;  // hair falls to one side as it grows
        }
    }

    const Colour screen = {40, 172, 64};
    const Colour skin = {214, 160, 128};
    const Colour hair = {74, 48, 30};
    const Colour shirt = {58, 66, 148};
    const Colour collar = {196, 56, 44};

    // Strand coverage, rasterised segment by segment over each segment's bounding box.
    std::vector<double> strand_cover(size_t(width) * height, 0.0);
    for (const Segment& s : strands) {
        int x0 = std::max(0, int(std::floor(std::min(s.ax, s.bx) - 2)));
        int x1 = std::min(width - 1, int(std::ceil(std::max(s.ax, s.bx) + 2)));
        int y0 = std::max(0, int(std::floor(std::min(s.ay, s.by) - 2)));
        int y1 = std::min(height - 1, int(std::ceil(std::max(s.ay, s.by) + 2)));
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                double d = segment_distance(px + 0.5, py + 0.5, s.ax, s.ay, s.bx, s.by);
                double& cover = strand_cover[size_t(py) * width + px];
                cover = std::max(cover, 0.85 * smoothstep(1.0, 0.2, d));
            }
    }

    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            const double x = px + 0.5, y = py + 0.5;
            // An unevenly lit screen: a hot spot upper left, falling off to the lower right,
            // with a faint crease.
            double hot =
                std::exp(-((x - 0.28 * w) * (x - 0.28 * w) + (y - 0.2 * h) * (y - 0.2 * h)) /
                         (2 * 0.42 * w * 0.42 * w));
            double light =
                0.72 + 0.34 * hot - 0.08 * y / h + 0.03 * std::sin(x / w * 9.0 + y / h * 2.0);
            Colour c = {screen.r * light, screen.g * light, screen.b * light};

            // The body, the neck and the head with its hair cap, each with a soft edge.
            double body =
                smoothstep(edge, -edge, ellipse_distance(x, y, body_x, body_y, body_rx, body_ry));
            double neck_d =
                std::max(std::abs(x - head_x) - neck_half, std::max(neck_top - y, y - neck_bottom));
            double neck = smoothstep(edge, -edge, neck_d);
            double head =
                smoothstep(edge, -edge, ellipse_distance(x, y, head_x, head_y, head_rx, head_ry));
            double shade = 0.85 + 0.15 * (1.0 - (x - 0.35 * w) / w);
            Colour lit_skin = {skin.r * shade, skin.g * shade, skin.b * shade};
            c = blend(c, lit_skin, neck);
            double collar_band =
                smoothstep(-2, 2, y - (0.67 * h)) * smoothstep(2, -2, y - (0.72 * h));
            Colour top = blend(shirt, collar, collar_band);
            c = blend(c, {top.r * shade, top.g * shade, top.b * shade}, body);
            double cap = smoothstep(head_y - 0.02 * h, head_y - 0.06 * h, y);
            c = blend(c, blend(lit_skin, hair, cap), head);

            // Strands: about a pixel wide, partly covering what lies beneath.
            double strand = strand_cover[size_t(py) * width + px];
            c = blend(c, hair, strand);

            // Sensor noise, a few levels either way in every channel.
            uint64_t n = mix(uint64_t(py) * 100003u + uint64_t(px));
            uint8_t* p = hostsim::pixel8(image, px, py);
            p[0] = 255;
            double channels[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k) {
                double noise = (unit(n) + unit(mix(n + 7)) - 1.0) * 6.0;
                n = mix(n + 13);
                double v = std::clamp(channels[k] + noise, 0.0, 255.0);
                p[1 + k] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
    return image;
}

}  // namespace huesift_app
