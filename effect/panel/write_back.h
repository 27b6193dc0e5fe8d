// Applies a captured colour sample and writes the new ranges back through the host's suites.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

int32_t apply_sample(HostInput* input, HostOutput* output, ParamRecord** params);
int32_t write_key_sample(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t write_add_sample(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t write_subtract_sample(HostInput* input, ParamRecord** params, uint8_t* pixel);
int32_t write_param_value(HostInput* input, int32_t index, int32_t value);

}  // namespace huesift
