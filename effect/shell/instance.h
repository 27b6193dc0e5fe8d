// The per-instance state and the commands that build and free it.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

enum {
    YUV_Y_FROM_R = 0,
    YUV_Y_FROM_G,
    YUV_Y_FROM_B,
    YUV_U_FROM_R,
    YUV_U_FROM_G,
    YUV_U_FROM_B,
    YUV_V_FROM_R,
    YUV_V_FROM_G,
    YUV_V_FROM_B,
    YUV_TABLE_COUNT
};
constexpr int32_t YUV_BLOCK_SIZE = 256 * YUV_TABLE_COUNT;

// Addresses of the nine YUV tables; the first is also the block's own address.
struct YuvHolder {
    uint8_t* table[YUV_TABLE_COUNT];
};

struct InstanceState {
    int32_t selected_tool;
    ImageWorld source_preview;
    ImageWorld matte_preview;
    Rect preview_bounds;
    GWorldPtr tool_picture;
    Rect preview_frame;
    Rect tool_rects[PANEL_BUTTON_COUNT];
    YuvHolder yuv_tables;
    int32_t layer_width;
    int32_t layer_height;
    int32_t sample_x;  // 16.16; sample_y must follow it: the pair is converted in place
    int32_t sample_y;
    int32_t sample_tool;
    uint8_t sample_requested;
    uint8_t sampled_color[4];  // alpha, red, green, blue
    uint8_t sample_ready;
};

constexpr int16_t TOOL_PICTURE_WIDTH = 76;
constexpr int16_t TOOL_PICTURE_HEIGHT = 22;

struct PreviewSize {
    int32_t width;
    int32_t height;
};

// The state behind the input record's instance handle, or null.
InstanceState* instance_state(const HostInput* input);

PreviewSize preview_size(const HostInput* input);
int32_t init_instance(HostInput* input, HostOutput* output);
int32_t release_instance(HostInput* input, HostOutput* output);
int32_t reinit_instance(HostInput* input, HostOutput* output);
bool create_tool_surface(const Rect* rect, GWorldPtr* surface);
void dispose_tool_surface(GWorldPtr surface);

}  // namespace huesift
