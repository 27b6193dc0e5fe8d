// How a picked colour sets, widens or narrows the three ranges.
#pragma once

#include "shell/effect_types.h"

// 1 in RGB, 3 in Lab and YUV; set by every operation that uses it.
extern int32_t chroma_fuzz_divisor;

inline int32_t chroma_divisor_for(int32_t color_space) {
    return color_space == SPACE_RGB ? 1 : 3;
}

int32_t abs_diff(int32_t a, int32_t b);
void narrow_range(uint8_t* min, uint8_t* max, uint8_t* value, int16_t length);
int32_t apply_key_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t apply_add_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t apply_subtract_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);
