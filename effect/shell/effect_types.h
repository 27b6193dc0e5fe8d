// Constants and records shared by every part of the effect.
#pragma once

#include <cstdint>

#include "host/drawing.h"
#include "host/host_api.h"
#include "host/panel_layout.h"

namespace huesift {

enum {
    PARAM_INPUT = 0,
    PARAM_PREVIEW = 1,
    PARAM_FUZZINESS = 2,
    PARAM_COLOR_SPACE = 3,
    PARAM_MIN1 = 4,
    PARAM_MAX1 = 5,
    PARAM_MIN2 = 6,
    PARAM_MAX2 = 7,
    PARAM_MIN3 = 8,
    PARAM_MAX3 = 9,
    PARAM_COUNT = 10
};

enum { SPACE_LAB = 1, SPACE_YUV = 2, SPACE_RGB = 3 };

enum { TOOL_NONE = -1, TOOL_KEY = 0, TOOL_ADD = 1, TOOL_SUBTRACT = 2 };

// Version 1.13 in the high bits: 1 << 19 | 13 << 15 | 3 << 9 | 1.
constexpr int32_t PLUGIN_VERSION = 951809;
constexpr int32_t ABOUT_MAJOR = 1;
constexpr int32_t ABOUT_MINOR = 13;

// Membership of each 8-bit channel value: 255 inside the range, 0 outside.
typedef uint8_t RangeTable[256];

// (host input, parameter array, address of a four-byte pixel) -> result code.
typedef int32_t (*ToolRoutine)(HostInput* input, ParamRecord** params, uint8_t* pixel);

// Reads a parameter's integer value.
inline int32_t param_value(ParamRecord** params, int index) {
    return params[index]->u.value;
}

}  // namespace huesift
