/*
 * Plays the host application for the keying code: it supplies the callbacks, parameter records,
 * images and state that a call expects, and notes how the callbacks were used. The constructor
 * wires everything together and passes the object's own address as the effect reference, through
 * which most callbacks find their way back to it. They then record their arguments and answer with
 * results a test has set beforehand. The power callback gets no reference and counts through a
 * shared pointer to the latest host.
 */
#include "keying/render_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "color/yuv_tables.h"

using namespace huesift;

namespace {

RenderHost* host_of(EffectRef ref) {
    return static_cast<RenderHost*>(ref);
}

int32_t HOST_CALL fake_report_progress(EffectRef ref, int32_t row, int32_t rows) {
    RenderHost* host = host_of(ref);
    // Recorded before the stop is decided, so the row that stops the render is in the list too.
    // With stop_at_row 0 and four rows, progress holds just (0, 4).
    host->progress.emplace_back(row, rows);
    return row == host->stop_at_row ? host->stop_code : 0;
}

int32_t HOST_CALL fake_scale_image(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                                   const void*, const void*) {
    RenderHost* host = host_of(ref);
    ++host->scale_calls;
    host->scaled_source = source;
    host->scaled_destination = destination;
    // A set failure returns after the call is recorded but before the destination is touched.
    if (host->scale_result != 0) return host->scale_result;
    nearest_scale(*source, *destination);
    return 0;
}

int32_t HOST_CALL fake_sample_image8(EffectRef ref, int32_t x, int32_t y,
                                     const SampleParams* params, uint8_t* pixel) {
    RenderHost* host = host_of(ref);
    // Both depths add to this one list of positions, and the separate counters tell which callback
    // was used.
    host->samples.emplace_back(x, y);
    ++host->samples8;
    host->sampled_source = params->source;
    if (host->sample_result != 0) return host->sample_result;
    std::memcpy(pixel, host->answer8, 4);
    return 0;
}

int32_t HOST_CALL fake_sample_image16(EffectRef ref, int32_t x, int32_t y,
                                      const SampleParams* params, Pixel16* pixel) {
    RenderHost* host = host_of(ref);
    host->samples.emplace_back(x, y);
    ++host->samples16;
    host->sampled_source = params->source;
    if (host->sample_result != 0) return host->sample_result;
    *pixel = host->answer16;
    return 0;
}

// The power callback has no effect reference: count through the one live host.
RenderHost* power_host = nullptr;
double HOST_CALL fake_power(double x, double y) {
    // Without a live host the power is still computed, just not counted.
    if (power_host != nullptr) ++power_host->power_calls;
    return std::pow(x, y);
}

// Allocation fails for every size, so the state has to come from the constructor.
Handle HOST_CALL fake_alloc_handle(int32_t) {
    return nullptr;
}

int32_t HOST_CALL fake_format_text(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, HOST_MESSAGE_SIZE, format, args);
    va_end(args);
    return 0;
}

int32_t HOST_CALL fake_copy_text(char* destination, const char* source) {
    std::strcpy(destination, source);
    return 0;
}

const char* HOST_CALL fake_get_string(void*, int32_t, int32_t, int32_t) {
    return nullptr;
}

}  // namespace

// Each destination pixel copies the source pixel at its scaled position, rounded down. From 16
// columns to 8, column 3 reads column 6. An empty destination never reaches the divisions.
void nearest_scale(const ImageWorld& source, ImageWorld& destination) {
    // Rounds the stride down to whole pixels, so 42 row bytes step by 40.
    const int64_t source_stride = source.row_bytes / 4 * 4;
    const int64_t destination_stride = destination.row_bytes / 4 * 4;
    for (int32_t y = 0; y < destination.height; ++y) {
        for (int32_t x = 0; x < destination.width; ++x) {
            // Widening before the multiplication keeps large coordinates from overflowing 32 bits.
            const int64_t sx = static_cast<int64_t>(x) * source.width / destination.width;
            const int64_t sy = static_cast<int64_t>(y) * source.height / destination.height;
            std::memcpy(destination.pixels + destination_stride * y + 4 * x,
                        source.pixels + source_stride * sy + 4 * sx, 4);
        }
    }
}

RenderHost::RenderHost() {
    power_host = this;
    utils.sample_image8 = fake_sample_image8;
    utils.scale_image = fake_scale_image;
    utils.alloc_handle = fake_alloc_handle;
    utils.power = fake_power;
    utils.format_text = fake_format_text;
    utils.copy_text = fake_copy_text;
    utils.sample_image16 = fake_sample_image16;
    input.report_progress = fake_report_progress;
    input.get_string = fake_get_string;
    input.utils = &utils;
    input.effect_ref = this;
    set_downsample(1, 1, 1, 1);
    // These point into the object itself, as do the handles below, so a copied host would still
    // refer to the original's members.
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
    set_space(SPACE_RGB);
    set_ranges(20, 127, 127, 127, 127, 127, 127);

    fill_yuv_tables(yuv_block, &state.yuv_tables);
    state.selected_tool = TOOL_NONE;
    state.sample_tool = TOOL_NONE;
    // The handle is a pointer to a pointer: it leads to state_block, which leads to the state.
    state_block = reinterpret_cast<char*>(&state);
    input.instance_handle = &state_block;
    output.instance_handle = &state_block;
    make_previews(8, 6);
    make_layer(16, 12);
}

RenderHost::~RenderHost() {
    // A newer host may have taken over the counting, and destroying an older one must not switch
    // that off.
    if (power_host == this) power_host = nullptr;
}

void RenderHost::make_previews(int32_t width, int32_t height, int32_t row_bytes) {
    source_preview = TestImage(width, height, row_bytes);
    matte_preview = TestImage(width, height, row_bytes);
    // The state keeps copies of the descriptions, so they are renewed whenever the images are.
    state.source_preview = source_preview.world;
    state.matte_preview = matte_preview.world;
    state.preview_bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

void RenderHost::drop_state() {
    input.instance_handle = nullptr;
    output.instance_handle = nullptr;
}

// Keeps the size in step across the images, the input record, the host input and the state. The
// frame is registered nowhere; callers pass its world themselves.
void RenderHost::make_layer(int32_t width, int32_t height, int32_t layer_row_bytes,
                            int32_t frame_row_bytes) {
    layer = TestImage(width, height, layer_row_bytes);
    frame = TestImage(width, height, frame_row_bytes);
    records[PARAM_INPUT].kind = PARAM_KIND_LAYER;
    records[PARAM_INPUT].u.layer = layer.world;
    input.width = width;
    input.height = height;
    state.layer_width = width;
    state.layer_height = height;
}

// Values are stored as given, so a minimum may lie above its maximum.
void RenderHost::set_ranges(int32_t fuzziness, int32_t min1, int32_t max1, int32_t min2,
                            int32_t max2, int32_t min3, int32_t max3) {
    records[PARAM_FUZZINESS].u.value = fuzziness;
    records[PARAM_MIN1].u.value = min1;
    records[PARAM_MAX1].u.value = max1;
    records[PARAM_MIN2].u.value = min2;
    records[PARAM_MAX2].u.value = max2;
    records[PARAM_MIN3].u.value = min3;
    records[PARAM_MAX3].u.value = max3;
}
