// The Windows form of the module's one export.  On i386 Windows a C name carries a leading
// underscore, and the .def file's "main" is looked up as "_main"; the shared entry point is
// assembled as plain "main" (effect/shell/entry.cpp), so this gives the export its own
// correctly decorated symbol that hands every call straight on.
#if defined(_WIN32)

#include <type_traits>

#include "host/host_api.h"

extern "C" int32_t HOST_CALL huesift_entry(int32_t command, HostInput* input, HostOutput* output,
                                           ParamRecord** params, ImageWorld* output_image,
                                           void* extra) __asm__("main");

extern "C" int32_t HOST_CALL huesift_windows_entry(int32_t command, HostInput* input,
                                                   HostOutput* output, ParamRecord** params,
                                                   ImageWorld* output_image,
                                                   void* extra) __asm__("_main");

// The export has the type the host calls it through, calling convention included.
static_assert(std::is_same_v<decltype(&huesift_windows_entry), EffectEntryProc>);

extern "C" int32_t HOST_CALL huesift_windows_entry(int32_t command, HostInput* input,
                                                   HostOutput* output, ParamRecord** params,
                                                   ImageWorld* output_image, void* extra) {
    return huesift_entry(command, input, output, params, output_image, extra);
}

#endif
