// Placeholder: replaced by the clicks and drags.
#include "panel/clicks.h"

int32_t route_click(HostInput*, HostOutput*, ParamRecord**, ImageWorld*, UiEventInfo*) {
    return 0;
}
bool click_tool_buttons(HostInput*, HostOutput*, ParamRecord**, ImageWorld*, UiEventInfo*) {
    return false;
}
bool drag_in_preview(HostInput*, HostOutput*, ParamRecord**, ImageWorld*, UiEventInfo*) {
    return false;
}
bool click_in_view(UiEventInfo*, HostInput*, HostOutput*) { return false; }
int32_t sample_source_preview(Point, const ImageWorld*, HostInput*, uint8_t*) { return 0; }
