// CMD_UI_EVENT: routing, drawing of the control, the preview blit and the cursor.
#pragma once

#include "shell/instance.h"

int32_t handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event);
int32_t draw_panel(HostInput* input, HostOutput* output, ParamRecord** params, UiEventInfo* event);
int32_t draw_tool_buttons(UiEventInfo* event, InstanceState* state);
int32_t blit_preview(HDC dc, const ImageWorld* image, const Rect* destination);
int32_t set_panel_cursor(InstanceState* state, UiEventInfo* event);
