// The output passes in their straightforward scalar form: the portable kernels, one pixel at a
// time with the colour-space conversion inline, under the passes' row walk (report_progress
// after every row).  This is the reference that any faster kernel must be proven identical
// against, pixel for pixel and call for call.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

int32_t apply_matte_rgb_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3, ImageWorld* output);
int32_t apply_matte_yuv_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3, ImageWorld* output);
int32_t apply_matte_lab_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3, ImageWorld* output);

}  // namespace huesift
