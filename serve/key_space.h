// The colour the module keys by, for the page's readout and histogram: a key-space pixel's
// three channels in the module's colour space (Lab, YUV or RGB), computed by the module's own
// integer conversions (effect/color/, linked in as the module is built from it), so that a
// value read here is the value the module's range tables index for that pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hostsim/image.h"

namespace huesift_serve {

// The colour-space popup's choices, as the module numbers them.
constexpr int32_t SERVE_SPACE_LAB = 1, SERVE_SPACE_YUV = 2, SERVE_SPACE_RGB = 3;

struct KeyChannels {
    uint8_t c[3] = {0, 0, 0};
};

// The channels of red, green, blue in `space` (any other value is RGB, as the module reads it).
KeyChannels key_channels(int32_t space, uint8_t red, uint8_t green, uint8_t blue);
// "L", "a", "b" and so on: the channels' names in `space`.
std::array<std::string, 3> channel_names(int32_t space);

// How many of the layer's pixels hold each value of each channel in `space`.
struct ChannelHistogram {
    std::array<std::array<uint32_t, 256>, 3> counts{};
};
ChannelHistogram channel_histogram(const hostsim::RgbaImage& layer, int32_t space);

}  // namespace huesift_serve
