// What the benchmarks key: the generated green-screen frame at a size, and a small host of
// the benchmarks' own that hands the effect its records directly, so that what is timed is
// the effect's work and not a host's bookkeeping.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "hostsim/image.h"
#include "shell/instance.h"

namespace huesift_bench {

using namespace huesift;

struct FrameSize {
    int32_t width;
    int32_t height;
};
constexpr FrameSize HD = {1920, 1080};
constexpr FrameSize UHD = {3840, 2160};

// "3840x2160".
std::string size_name(FrameSize size);

// The demo's green-screen frame (unevenly lit screen, a soft-edged figure, hair strands,
// noise) at that size; made once per size.
const hostsim::RgbaImage& green_screen(FrameSize size);

// Where the memory of a freed frame goes.  Kept in the process (the benchmark program's
// setting from the start) it serves the next call, as in a run that keys frame after frame;
// handed back to the system at once, every call maps and clears its frames afresh, as a
// single `huesift key` does.  Without a setting the allocator decides by the layout of its
// heap, so that the same benchmark would give either figure from one run to the next.
void keep_freed_frames(bool keep);

// Ranges that key about half of the frame in each colour space.
struct Ranges {
    int32_t fuzziness, min1, max1, min2, max2, min3, max3;
};
Ranges ranges_for(int32_t space);

// The effect's records for one frame: the input layer, the output image, the parameters, an
// instance state with previews and YUV tables, and callbacks that answer at once.
struct BenchHost {
    BenchHost(FrameSize size, int32_t space);
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // The frame's two images, shared by every benchmark of that size (see frame_buffers).
    uint8_t* input_pixels = nullptr;
    uint8_t* output_pixels = nullptr;
    size_t frame_bytes = 0;
    ParamRecord records[PARAM_COUNT] = {};
    ParamRecord* params[PARAM_COUNT] = {};
    HostInput input = {};
    HostOutput output = {};
    HostUtilities utils = {};
    ImageWorld output_world = {};

    InstanceState state = {};
    InstanceState* state_pointer = &state;
    std::vector<uint8_t> source_preview;
    std::vector<uint8_t> matte_preview;
    uint8_t yuv_block[YUV_BLOCK_SIZE] = {};

    std::array<uint8_t, 256> table1{}, table2{}, table3{};  // built from the parameters

    int64_t pixels() const { return int64_t(output_world.width) * output_world.height; }
    // The share of pixels whose alpha the last pass lowered.
    double keyed_share() const;
};

}  // namespace huesift_bench
