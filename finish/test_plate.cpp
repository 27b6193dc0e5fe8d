/*
 * Draws a synthetic green-screen picture together with its exact matte, and measures other mattes
 * and pictures against it. A Scene fixes the geometry and hair once from the frame's size; each
 * pixel then takes one sample of it, or the mean of 64 near an outline. Noise goes on the colour
 * after the matte is stored, so the matte stays free of it. All randomness is hashed from
 * positions and indices, so the same size gives the same plate. The error functions at the end
 * compare pixel by pixel with the plate's stored alpha, regions and screen colour.
 */
#include "finish/test_plate.h"

#include <algorithm>
#include <cmath>

#include "finish/plate_noise.h"

namespace huesift_finish {
namespace {

using plate_noise::ellipse_distance;
using plate_noise::mix;
using plate_noise::smoothstep;
using plate_noise::unit;

// Channels may pass 1 while layers are lit and blended; make_test_plate clamps them when it stores
// the pixel.
struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour scaled(Colour c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

// Projects the point on the line and clamps t to the segment's ends. From (0,0)-(10,0) to (13,4),
// t is 1.3, clamped to 1, and the distance is 5. A segment of no length is measured to its first
// point.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double length2 = vx * vx + vy * vy;
    const double t =
        length2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / length2, 0.0, 1.0) : 0.0;
    const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

// One straight piece of a hair; a whole hair is a chain of them. A sample is either in it or not,
// so soft hair edges come only from averaging samples.
struct Strand {
    double ax, ay, bx, by;
    double half_width;
    Colour colour;
};

constexpr int SAMPLES_SIDE = 8;  // 8 x 8 samples a pixel near an edge
constexpr int BUCKET = 8;        // pixels a side of the strands' lookup cells

// The scene, in layer pixels.
struct Scene {
    double w, h;
    double edge;  // half-width of the figure's defocused edge
    double head_x, head_y, head_rx, head_ry;
    double body_x, body_y, body_rx, body_ry;
    double neck_half, neck_top, neck_bottom;
    // arm_sweep is the whole sideways travel over the shutter, half of it on either side of the
    // resting place.
    double arm_ax, arm_ay, arm_bx, arm_by, arm_radius, arm_sweep;
    Colour screen = {0.15, 0.67, 0.27};
    Colour skin = {0.84, 0.63, 0.50};
    Colour hair = {0.30, 0.19, 0.12};
    Colour shirt = {0.23, 0.26, 0.58};
    Colour collar = {0.77, 0.22, 0.17};
    std::vector<Strand> strands;
    int buckets_x = 0, buckets_y = 0;
    std::vector<std::vector<int>> buckets;

    // The strands are made last, because they start from the head's ellipse and are sorted into
    // cells by the frame's size.
    Scene(int32_t width, int32_t height) {
        w = width;
        h = height;
        const double s = h / 540.0;
        // At a height of 540, s is 1 and the edge's half-width is 2 pixels; at 1080 it is 3.2.
        edge = 0.8 + 1.2 * s;
        head_x = 0.5 * w, head_y = 0.36 * h, head_rx = 0.1 * w, head_ry = 0.15 * h;
        body_x = 0.5 * w, body_y = 1.02 * h, body_rx = 0.33 * w, body_ry = 0.36 * h;
        neck_half = 0.05 * w, neck_top = head_y + 0.1 * h, neck_bottom = 0.72 * h;
        // A forearm raised at the left, swinging sideways while the shutter is open.
        arm_ax = 0.21 * w, arm_ay = 0.98 * h, arm_bx = 0.14 * w, arm_by = 0.5 * h;
        arm_radius = 0.035 * h, arm_sweep = 0.045 * w;
        make_strands(s);
    }

    void make_strands(double s) {
        const int count = 110;
        for (int i = 0; i < count; ++i) {
            const uint64_t seed = mix(7000 + i);
            // Each strand gets its own slot of the arc, about 0.026 radians, and a random place
            // within it, so roots are uneven but leave no large gap. With y pointing down, these
            // negative angles run over the top of the head.
            const double angle = -3.0 + 2.85 * (i + unit(seed)) / count;  // over the top
            // The factor 0.96 puts roots just inside the head's outline, so that hair joins the
            // head.
            double x = head_x + std::cos(angle) * head_rx * 0.96;
            double y = head_y + std::sin(angle) * head_ry * 0.96;
            double heading = angle + (unit(mix(seed + 1)) - 0.5) * 0.7;
            const double curl = (unit(mix(seed + 2)) - 0.5) * 0.16;
            const double length = (14 + 46 * unit(mix(seed + 3))) * std::max(s, 0.3);
            const double root_half = 0.18 + 0.38 * unit(mix(seed + 4));  // 0.36..1.1 px wide
            const Colour tone = scaled(hair, 0.85 + 0.35 * unit(mix(seed + 5)));
            // Each piece is 2 pixels long, so a length of 30 makes 15 pieces.
            const int steps = std::max(2, int(length / 2));
            for (int k = 0; k < steps; ++k) {
                const double nx = x + std::cos(heading) * 2, ny = y + std::sin(heading) * 2;
                // Thins the strand towards its tip: with 20 pieces the factor goes from 1 down to
                // 0.43.
                const double taper = 1.0 - 0.6 * k / steps;
                strands.push_back({x, y, nx, ny, root_half * taper, tone});
                x = nx;
                y = ny;
                // The same turn at each piece bends the strand into an arc.
                heading += curl + 0.015;
            }
        }
        // The extra cell takes in the remainder of a size that BUCKET does not divide.
        buckets_x = int(w) / BUCKET + 1;
        buckets_y = int(h) / BUCKET + 1;
        buckets.assign(size_t(buckets_x) * buckets_y, {});
        for (int i = 0; i < int(strands.size()); ++i) {
            const Strand& st = strands[size_t(i)];
            // Must stay above the 1.5 pixels that needs_samples adds to the half-width. Each
            // strand is listed in every cell its enlarged box touches, so a lookup reads one cell
            // and no neighbours.
            const double reach = st.half_width + 2;
            const int x0 = std::max(0, int((std::min(st.ax, st.bx) - reach) / BUCKET));
            const int x1 = std::min(buckets_x - 1, int((std::max(st.ax, st.bx) + reach) / BUCKET));
            const int y0 = std::max(0, int((std::min(st.ay, st.by) - reach) / BUCKET));
            const int y1 = std::min(buckets_y - 1, int((std::max(st.ay, st.by) + reach) / BUCKET));
            for (int by = y0; by <= y1; ++by)
                for (int bx = x0; bx <= x1; ++bx) buckets[size_t(by) * buckets_x + bx].push_back(i);
        }
    }

    // May return strands that are not close, so callers still measure the distance. Indices are in
    // ascending order.
    const std::vector<int>& strands_near(double x, double y) const {
        const int bx = std::clamp(int(x / BUCKET), 0, buckets_x - 1);
        const int by = std::clamp(int(y / BUCKET), 0, buckets_y - 1);
        return buckets[size_t(by) * buckets_x + bx];
    }

    // The screen under uneven light: a hot spot upper left, falling off downwards, a faint
    // crease, and a cooler tint to the right.
    double light(double x, double y) const {
        const double dx = x - 0.28 * w, dy = y - 0.2 * h;
        const double hot = std::exp(-(dx * dx + dy * dy) / (2 * 0.42 * w * 0.42 * w));
        // At the hot spot's centre this gives about 0.74 + 0.3 - 0.024 + 0.005, or 1.02.
        return 0.74 + 0.3 * hot - 0.12 * y / h + 0.025 * std::sin(x / w * 9.0 + y / h * 2.0);
    }
    Colour screen_at(double x, double y) const {
        Colour c = scaled(screen, light(x, y));
        // Blue shifts by -0.025 at the left edge, 0 in the middle and +0.025 at the right.
        c.b += 0.05 * (x / w - 0.5);
        return c;
    }
    // Green spill on the subject, strongest at its edge (depth 0) and fading inwards.
    Colour spilled(Colour c, double depth, double x, double y) const {
        // At a height of 540 the share falls from 0.17 at the edge to about 0.09 at 4 pixels in,
        // and towards 0.04 deeper. Points in the soft rim outside the outline have a negative
        // depth and count as depth 0.
        const double spill = 0.04 + 0.13 * std::exp(-std::max(depth, 0.0) / (1 + 3 * h / 540));
        c.g += spill * light(x, y);
        return c;
    }
    // Hair takes less than the subject's rim: the strands' own colour is most of what shows.
    Colour spilled_hair(Colour c, double x, double y) const {
        c.g += 0.07 * light(x, y);
        return c;
    }

    double arm_distance(double x, double y, double t) const {
        // The arm is at rest at t = 0.5 and half a sweep to either side at 0 and 1. Taking off the
        // radius below turns the distance to a line into that to a rounded limb, negative inside.
        const double dx = (t - 0.5) * arm_sweep;
        return segment_distance(x, y, arm_ax + dx, arm_ay, arm_bx + dx, arm_by) - arm_radius;
    }
    double neck_distance(double x, double y) const {
        // Negative only where the point is within both the sides and the top and bottom; the bound
        // it exceeds most sets the value.
        return std::max(std::abs(x - head_x) - neck_half, std::max(neck_top - y, y - neck_bottom));
    }

    // Whether a pixel centre lies far enough from every outline that one sample tells it all.
    bool needs_samples(double x, double y) const {
        // The soft edge spans this half-width on both sides of an outline, and the added 1.5
        // pixels cover the pixel's own extent. If a layer's edge widens, this must too, or its
        // pixels get a single sample.
        const double near = edge + 1.5;
        if (std::abs(ellipse_distance(x, y, body_x, body_y, body_rx, body_ry)) < near) return true;
        if (std::abs(ellipse_distance(x, y, head_x, head_y, head_rx, head_ry)) < near) return true;
        if (std::abs(neck_distance(x, y)) < near) return true;
        // Tests the arm at rest, so the margin is half the sweep, as far as its outline moves,
        // plus 2 pixels for its soft edge and the pixel's extent.
        if (std::abs(arm_distance(x, y, 0.5)) < arm_sweep / 2 + 2) return true;
        for (int i : strands_near(x, y)) {
            const Strand& s = strands[size_t(i)];
            // No absolute value here: a pixel inside a strand is sampled as well, since strands
            // can be thinner than a pixel.
            if (segment_distance(x, y, s.ax, s.ay, s.bx, s.by) < s.half_width + 1.5) return true;
        }
        return false;
    }

    struct Sample {
        Colour colour;
        double alpha = 0;
        bool hair = false, arm = false;
    };

    // One point of the scene at one instant, layers composited back to front.
    Sample sample(double x, double y, double t) const {
        Sample s;
        s.colour = screen_at(x, y);
        // Blends a layer over what is there. Alpha starts at 0 for the screen and builds up the
        // same way: 0.5 over 0.5 gives 0.75.
        auto over = [&](double coverage, Colour c) {
            if (coverage <= 0) return;
            s.colour.r = coverage * c.r + (1 - coverage) * s.colour.r;
            s.colour.g = coverage * c.g + (1 - coverage) * s.colour.g;
            s.colour.b = coverage * c.b + (1 - coverage) * s.colour.b;
            s.alpha = coverage + (1 - coverage) * s.alpha;
        };
        // Light from the left: 1.05 at the left edge, 1 at 0.35 of the width, 0.90 at the right.
        const double shade = 0.85 + 0.15 * (1.0 - (x - 0.35 * w) / w);
        const double body_d = ellipse_distance(x, y, body_x, body_y, body_rx, body_ry);
        // A band between 0.67 and 0.72 of the height. The second smoothstep has its bounds
        // reversed, so it falls from 1 to 0, and the product is 1 only between the two ramps.
        const double collar_band =
            smoothstep(-2, 2, y - 0.67 * h) * smoothstep(2, -2, y - 0.72 * h);
        const Colour top = {shirt.r + (collar.r - shirt.r) * collar_band,
                            shirt.g + (collar.g - shirt.g) * collar_band,
                            shirt.b + (collar.b - shirt.b) * collar_band};
        // Coverage is 0.5 on the outline itself, 1 from `edge` pixels inside and 0 from `edge`
        // pixels outside. The distance is negated to give the spill its depth.
        over(smoothstep(edge, -edge, body_d), spilled(scaled(top, shade), -body_d, x, y));
        const double neck_d = neck_distance(x, y);
        over(smoothstep(edge, -edge, neck_d), spilled(scaled(skin, shade), -neck_d, x, y));
        const double head_d = ellipse_distance(x, y, head_x, head_y, head_rx, head_ry);
        // Blends skin into hair colour going up the head, from 0.02 to 0.07 of the height above
        // its centre.
        const double cap = smoothstep(head_y - 0.02 * h, head_y - 0.07 * h, y);
        const Colour face = {skin.r + (hair.r - skin.r) * cap, skin.g + (hair.g - skin.g) * cap,
                             skin.b + (hair.b - skin.b) * cap};
        over(smoothstep(edge, -edge, head_d), spilled(scaled(face, shade), -head_d, x, y));
        const double arm_d = arm_distance(x, y, t);
        // The arm's own edge is just one pixel wide; its wide soft border comes from averaging
        // samples at different t.
        const double arm = smoothstep(0.5, -0.5, arm_d);
        if (arm > 0) s.arm = true;
        over(arm, spilled(scaled(skin, shade * 0.95), -arm_d, x, y));
        for (int i : strands_near(x, y)) {
            const Strand& st = strands[size_t(i)];
            if (segment_distance(x, y, st.ax, st.ay, st.bx, st.by) < st.half_width) {
                over(1.0, spilled_hair(st.colour, x, y));
                s.hair = true;
                // A strand covers fully, so a second one would only replace the first; the lowest
                // index wins.
                break;
            }
        }
        return s;
    }
};

}  // namespace

// Small sizes are raised to 32 x 24, so the plate can be larger than asked for.
TestPlate make_test_plate(int32_t width, int32_t height) {
    width = std::max(width, 32);
    height = std::max(height, 24);
    const Scene scene(width, height);
    TestPlate plate;
    plate.picture = media::make_picture(width, height, media::SampleType::FLOAT);
    plate.alpha.assign(size_t(width) * height, 0.0f);
    plate.region.assign(size_t(width) * height, PlateRegion::screen);
    plate.screen = {scene.screen.r, scene.screen.g, scene.screen.b};
    // Positions on bare screen, clear of the figure: at 960 x 540 they are (268, 43), (935, 526)
    // and (24, 359).
    plate.screen_points = {{int32_t(0.28 * width), int32_t(0.08 * height)},
                           {width - 1 - width / 40, height - 1 - height / 40},
                           {width / 40, height - 1 - height / 3}};

    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            const size_t i = size_t(py) * width + px;
            Colour colour;
            double alpha = 0;
            bool hair = false, arm = false;
            if (!scene.needs_samples(px + 0.5, py + 0.5)) {
                const Scene::Sample s = scene.sample(px + 0.5, py + 0.5, 0.5);
                colour = s.colour;
                alpha = s.alpha;
            } else {
                // Stratified, jittered in space, each sample at its own instant of the
                // shutter (a scrambled order, so that time does not follow position).
                const uint64_t seed = mix(uint64_t(py) * 1000003u + uint64_t(px));
                constexpr int n = SAMPLES_SIDE * SAMPLES_SIDE;
                for (int k = 0; k < n; ++k) {
                    // Sample 19 falls in column 3, row 2 of the pixel's 8 x 8 cells, and is then
                    // jittered within that cell.
                    const int sx = k % SAMPLES_SIDE, sy = k / SAMPLES_SIDE;
                    const uint64_t hk = mix(seed + uint64_t(k));
                    const double x = px + (sx + unit(hk)) / SAMPLES_SIDE;
                    const double y = py + (sy + unit(mix(hk))) / SAMPLES_SIDE;
                    // 37 and 64 share no factor, so each of the 64 time slots is used once: k = 1
                    // takes slot 37, k = 2 slot 10.
                    const double t = ((k * 37) % n + unit(mix(hk + 1))) / n;
                    const Scene::Sample s = scene.sample(x, y, t);
                    colour.r += s.colour.r;
                    colour.g += s.colour.g;
                    colour.b += s.colour.b;
                    alpha += s.alpha;
                    // One sample is enough to mark the pixel.
                    hair |= s.hair;
                    arm |= s.arm;
                }
                colour = scaled(colour, 1.0 / n);
                alpha /= n;
            }
            const float stored = float(alpha);  // classed as stored: 1 - 1e-9 is 1
            plate.alpha[i] = stored;
            // The order settles overlaps: a partly covered pixel that hair and arm both touch is
            // hair. The flags have no say where alpha is 0 or 1.
            plate.region[i] = stored <= 0   ? PlateRegion::screen
                              : stored >= 1 ? PlateRegion::subject
                              : hair        ? PlateRegion::hair
                              : arm         ? PlateRegion::motion
                                            : PlateRegion::edge;
            // Sensor noise, about two levels of 255 either way in every channel.
            uint64_t noise = mix(uint64_t(py) * 100003u + uint64_t(px) + 0x5eed);
            const double channels[3] = {colour.r, colour.g, colour.b};
            float* out = plate.picture.samples32.data() + 4 * i;
            for (int c = 0; c < 3; ++c) {
                // The sum of two uniform values less 1 lies in -1..1, centred on 0, with small
                // values likelier than large ones.
                const double grain = (unit(noise) + unit(mix(noise + 7)) - 1.0) * (2.0 / 255);
                noise = mix(noise + 13);
                out[c] = float(std::clamp(channels[c] + grain, 0.0, 1.0));
            }
            // The picture is opaque; the true matte is kept only in plate.alpha.
            out[3] = 1.0f;
        }
    }
    return plate;
}

std::vector<uint8_t> plate_argb(const TestPlate& plate) {
    return media::to_host_layer(plate.picture).pixels;
}

// Mean absolute error over pixels that are partly covered in the plate, so mistakes on plain
// screen or solid subject do not show here. If the sizes differ, only the shared start is
// compared.
MatteError soft_edge_error(const TestPlate& plate, std::span<const float> alpha) {
    MatteError e;
    double sum = 0;
    for (size_t i = 0; i < plate.alpha.size() && i < alpha.size(); ++i) {
        if (plate.alpha[i] <= 0 || plate.alpha[i] >= 1) continue;
        sum += std::abs(double(alpha[i]) - plate.alpha[i]);
        ++e.pixels;
    }
    // With no pixels counted the mean is 0, the same as a perfect match; `pixels` tells the two
    // apart.
    e.mean = e.pixels > 0 ? sum / double(e.pixels) : 0;
    return e;
}

// As soft_edge_error, but pixels are chosen by the plate's class, which can also be screen or
// subject.
MatteError region_error(const TestPlate& plate, std::span<const float> alpha, PlateRegion region) {
    MatteError e;
    double sum = 0;
    for (size_t i = 0; i < plate.region.size() && i < alpha.size(); ++i) {
        if (plate.region[i] != region) continue;
        sum += std::abs(double(alpha[i]) - plate.alpha[i]);
        ++e.pixels;
    }
    e.mean = e.pixels > 0 ? sum / double(e.pixels) : 0;
    return e;
}

// Integer samples are scaled to 0..1; half and float values pass as they are and may lie outside
// it.
double sample_unit(const media::Picture& p, size_t i) {
    switch (p.type) {
        case media::SampleType::UINT8:
            return p.samples8[i] / 255.0;
        case media::SampleType::UINT16:
            return p.samples16[i] / 65535.0;
        case media::SampleType::HALF:
            return media::half_to_float(p.samples16[i]);
        case media::SampleType::FLOAT:
            return p.samples32[i];
    }
    return 0;
}

double spill_excess(const TestPlate& plate, const media::Picture& colour) {
    const std::array<double, 3>& s = plate.screen;
    const int dominant = int(std::max_element(s.begin(), s.end()) - s.begin());
    double sum = 0;
    int64_t pixels = 0;
    for (size_t i = 0; i < plate.alpha.size() && i < size_t(colour.pixel_count()); ++i) {
        if (plate.alpha[i] <= 0) continue;
        const double c = sample_unit(colour, 4 * i + size_t(dominant));
        const double a = sample_unit(colour, 4 * i + size_t((dominant + 1) % 3));
        const double b = sample_unit(colour, 4 * i + size_t((dominant + 2) % 3));
        // With a green screen, a pixel of 0.3, 0.5, 0.1 gives 0.5 - 0.2 = 0.3. Pixels with no
        // excess add 0 but still count in the mean.
        sum += std::max(0.0, c - (a + b) / 2);
        ++pixels;
    }
    return pixels > 0 ? sum / double(pixels) : 0;
}

}  // namespace huesift_finish
