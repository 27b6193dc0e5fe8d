// CMD_UI_EVENT: routing, drawing of the control and the cursor.
#pragma once

#include "panel/control_drawing.h"
#include "shell/instance.h"

namespace huesift {

int32_t handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event);
int32_t draw_panel(HostInput* input, HostOutput* output, ParamRecord** params, UiEventInfo* event);
int32_t set_panel_cursor(InstanceState* state, UiEventInfo* event);

}  // namespace huesift
