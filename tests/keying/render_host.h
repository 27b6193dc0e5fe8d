// A small stand-in for the host, enough to drive render_command and the passes directly: the
// input and output records, the parameter array, an instance state the test builds itself
// behind an instance handle, and the sampling, scaling, progress and power callbacks, each
// logged and each able to fail.
#pragma once

#include <utility>
#include <vector>

#include "keying/test_image.h"
#include "shell/instance.h"

struct RenderHost {
    RenderHost();
    ~RenderHost();
    RenderHost(const RenderHost&) = delete;
    RenderHost& operator=(const RenderHost&) = delete;

    HostInput input = {};
    HostOutput output = {};
    HostUtilities utils = {};
    ParamRecord records[huesift::PARAM_COUNT] = {};
    ParamRecord* params[huesift::PARAM_COUNT] = {};

    // The instance state behind the input record's handle, with test-owned previews and
    // YUV tables.
    huesift::InstanceState state = {};
    char* state_block = nullptr;
    TestImage source_preview;
    TestImage matte_preview;
    uint8_t yuv_block[huesift::YUV_BLOCK_SIZE] = {};
    void make_previews(int32_t width, int32_t height, int32_t row_bytes = 0);
    void drop_state();  // no instance handle at all

    // The layer and the output image.
    TestImage layer;
    TestImage frame;
    void make_layer(int32_t width, int32_t height, int32_t layer_row_bytes = 0,
                    int32_t frame_row_bytes = 0);

    void set_space(int32_t space) { records[huesift::PARAM_COLOR_SPACE].u.value = space; }
    void set_ranges(int32_t fuzziness, int32_t min1, int32_t max1, int32_t min2, int32_t max2,
                    int32_t min3, int32_t max3);
    int32_t value_fuzziness() const { return records[huesift::PARAM_FUZZINESS].u.value; }
    void set_downsample(int32_t xn, uint32_t xd, int32_t yn, uint32_t yd) {
        input.downsample_x = {xn, xd};
        input.downsample_y = {yn, yd};
    }

    // ---- callbacks ----------------------------------------------------------------------
    int scale_calls = 0;
    int32_t scale_result = 0;
    const ImageWorld* scaled_source = nullptr;
    ImageWorld* scaled_destination = nullptr;

    std::vector<std::pair<int32_t, int32_t>> progress;  // (row, rows) of every call
    int32_t stop_at_row = -1;                           // answer stop_code after this row
    int32_t stop_code = 0;

    std::vector<std::pair<int32_t, int32_t>> samples;  // (x, y) of every sample, 8 or 16 bit
    int samples8 = 0;
    int samples16 = 0;
    const ImageWorld* sampled_source = nullptr;
    uint8_t answer8[4] = {};
    Pixel16 answer16 = {};
    int32_t sample_result = 0;

    int power_calls = 0;  // alloc_handle always fails: a missing state cannot be built
};

// Nearest-neighbour scaling of `source` into `destination`, as the fake host's scale_image
// does it; tests use it to know what the preview was given.
void nearest_scale(const ImageWorld& source, ImageWorld& destination);
