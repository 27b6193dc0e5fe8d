// A synthetic green-screen plate whose true alpha is known at every pixel, for measuring a key
// and its finishing: a figure with a soft (out of focus) edge, an arm swept by motion blur,
// fine hair strands, a screen lit unevenly, green spill on the subject and sensor noise.
// Every pixel near an edge is the average of 8 x 8 samples of the scene (each at its own
// instant of the shutter, for the motion blur), composited front to back, so the plate's
// colour is exactly its true alpha's mix of subject and screen, before the noise.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "media/picture.h"

namespace huesift_finish {

// What a pixel shows, by its true alpha and what covers it.
enum class PlateRegion : uint8_t {
    screen,   // alpha 0
    subject,  // alpha 1
    edge,     // the figure's soft edge
    motion,   // the blurred arm
    hair,     // hair strands over the screen
};

struct PlatePoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct TestPlate {
    media::Picture picture;           // float, straight, no alpha: the plate as shot
    std::vector<float> alpha;         // the subject's true coverage, 0..1, a value a pixel
    std::vector<PlateRegion> region;  // a value a pixel
    std::array<double, 3> screen;     // the screen's colour in full light, 0..1
    // Pixels of bare screen at its brightest and its darkest, for the eyedroppers.
    std::vector<PlatePoint> screen_points;
};

// The plate at any size from 32 x 24 up; the same size always gives the same plate.
TestPlate make_test_plate(int32_t width, int32_t height);

// The plate's pixels as 8-bit alpha, red, green, blue, as the host's layer holds them.
std::vector<uint8_t> plate_argb(const TestPlate& plate);

struct MatteError {
    double mean = 0;     // mean |alpha - true alpha| over the pixels counted
    int64_t pixels = 0;  // how many
};
// Over the soft edge: every pixel whose true alpha lies strictly between 0 and 1 (the edge,
// motion and hair regions), or over one region.
MatteError soft_edge_error(const TestPlate& plate, std::span<const float> alpha);
MatteError region_error(const TestPlate& plate, std::span<const float> alpha, PlateRegion region);

// Sample `index` of a picture's samples in units of white: integers over their maximum, half
// and float as they are.
double sample_unit(const media::Picture& picture, size_t index);

// The mean excess of the screen's channel over the average of the other two, in 0..1 units,
// max(0, c - (a + b) / 2), over the subject: every pixel with true alpha above 0. `colour` has
// the plate's size, any sample type (straight colour).
double spill_excess(const TestPlate& plate, const media::Picture& colour);

}  // namespace huesift_finish
