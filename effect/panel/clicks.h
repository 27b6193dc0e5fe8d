// Clicks on the eyedropper buttons, in the layer and composition windows, and drags over
// the preview.
#pragma once

#include "shell/instance.h"

namespace huesift {

int32_t route_click(HostInput* input, HostOutput* output, ParamRecord** params,
                    ImageWorld* output_image, UiEventInfo* event);
bool click_tool_buttons(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event);
bool drag_in_preview(HostInput* input, HostOutput* output, ParamRecord** params,
                     ImageWorld* output_image, UiEventInfo* event);
bool click_in_view(UiEventInfo* event, HostInput* input, HostOutput* output);
int32_t sample_source_preview(Point point, const ImageWorld* image, HostInput* input,
                              uint8_t* pixel);

}  // namespace huesift
