// Placeholder: replaced by the instance state's real commands.
#include "shell/instance.h"

InstanceState* instance_state(const HostInput* input) {
    return input->instance_handle ? reinterpret_cast<InstanceState*>(*input->instance_handle)
                                  : nullptr;
}
PreviewSize preview_size(const HostInput*) { return {1, 1}; }
int32_t init_instance(HostInput*, HostOutput*) { return 0; }
int32_t release_instance(HostInput*, HostOutput*) { return 0; }
int32_t reinit_instance(HostInput*, HostOutput*) { return 0; }
bool create_tool_surface(const Rect*, GWorldPtr*) { return false; }
void dispose_tool_surface(GWorldPtr) {}
