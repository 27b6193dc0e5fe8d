// Placeholder: replaced by the panel drawing.
#include "panel/panel.h"

int32_t handle_ui_event(HostInput*, HostOutput*, ParamRecord**, ImageWorld*, UiEventInfo*) {
    return 0;
}
int32_t draw_panel(HostInput*, HostOutput*, ParamRecord**, UiEventInfo*) { return 0; }
int32_t draw_tool_buttons(UiEventInfo*, InstanceState*) { return 0; }
int32_t blit_preview(HDC, const ImageWorld*, const Rect*) { return 0; }
int32_t set_panel_cursor(InstanceState*, UiEventInfo*) { return 0; }
