// The module's one exported symbol.  The host finds it by the name in the property list.
#include <type_traits>

#include "shell/shell.h"

extern "C" __attribute__((visibility("default"))) int32_t HOST_CALL
huesift_entry(int32_t command, HostInput* input, HostOutput* output, ParamRecord** params,
              ImageWorld* output_image, void* extra) __asm__("main");

// The export has the type the host calls it through, calling convention included.
static_assert(std::is_same_v<decltype(&huesift_entry), EffectEntryProc>);

extern "C" int32_t HOST_CALL huesift_entry(int32_t command, HostInput* input, HostOutput* output,
                                           ParamRecord** params, ImageWorld* output_image,
                                           void* extra) {
    return huesift::effect_main(command, input, output, params, output_image, extra);
}
