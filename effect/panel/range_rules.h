// How a picked colour sets, widens or narrows the three ranges.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

// 1 in RGB, 3 in Lab and YUV; set by every operation that uses it.
extern int32_t chroma_fuzz_divisor;

inline int32_t chroma_divisor_for(int32_t color_space) {
    return color_space == SPACE_RGB ? 1 : 3;
}

// The six range parameters in the order the rules read and write them.
inline constexpr int RANGE_PARAMS[6] = {PARAM_MIN1, PARAM_MAX1, PARAM_MIN2,
                                        PARAM_MAX2, PARAM_MIN3, PARAM_MAX3};

// The six range values, in the order of RANGE_PARAMS.
struct RangeValues {
    int32_t value[6];
};

// The values of the six range parameters.
RangeValues current_ranges(ParamRecord** params);

// The ranges a pick gives: `tool`'s rule applied to `current` with the picked pixel (alpha,
// then the three channels in the colour space).  The subtract rule also takes the fuzziness
// (the parameter's value) and the divisor of its chroma length; any other tool than the three
// leaves the ranges as they are.  Both the drag (in place) and the write-back (through the
// host's suites) use it, so that a pick edits the ranges the same way on either road.
RangeValues edited_ranges(int32_t tool, const RangeValues& current, int32_t fuzziness,
                          int32_t chroma_divisor, const uint8_t* pixel);

int32_t abs_diff(int32_t a, int32_t b);
void narrow_range(uint8_t* min, uint8_t* max, uint8_t* value, int16_t length);
int32_t apply_key_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t apply_add_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t apply_subtract_tool(HostInput* input, ParamRecord** params, uint8_t* pixel);

}  // namespace huesift
