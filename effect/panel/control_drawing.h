// The pieces of the custom control that both the draw event and a drag over the preview use:
// the view an event is for, the view's device context, the eyedropper buttons and the preview
// blit.
#pragma once

#include "shell/instance.h"

namespace huesift {

// The view record behind the event's context handle, or null.
ViewContext* event_view(const UiEventInfo* event);
// port_query through the input record; false when the host has no such callback or refuses.
bool query_port(HostInput* input, CGrafPtr port, int32_t selector, int32_t* value);
// Asks the host for the Windows device context of `port`; false when the host cannot say.
bool query_device_context(HostInput* input, CGrafPtr port, HDC* dc);

int32_t draw_tool_buttons(UiEventInfo* event, InstanceState* state);
int32_t blit_preview(HDC dc, const ImageWorld* image, const Rect* destination);

}  // namespace huesift
