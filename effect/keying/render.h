// CMD_RENDER: keys one frame, or takes the colour sample an eyedropper click asked for.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

constexpr double PREVIEW_REFRESH_THRESHOLD = 0.2;
constexpr double ENCODING_GAMMA = 0.5555555555555556;

int32_t render_command(HostInput* input, HostOutput* output, ParamRecord** params,
                       ImageWorld* output_image);

}  // namespace huesift
