// The generated plates' noise (the demo frame, the test plate): a well-mixed hash of a
// position, so that noise and jitter do not depend on the order pixels are visited in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace plate_noise {

inline uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) from a hash.
inline double unit(uint64_t h) {
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

inline double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Approximate distance in pixels to an axis-aligned ellipse, negative inside.
inline double ellipse_distance(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
}

}  // namespace plate_noise
