// A module for the validator's own tests: our effect, with one fault of a module added where
// the host fails a call.  HUESIFT_TEST_MISBEHAVE picks it:
//   crash       a null pointer written through when the host fails alloc_handle
//   hang        never returns when the host fails alloc_handle
//   leak        a handle allocated and dropped when the host fails alloc_handle
//   misuse      a handle freed twice when the host fails alloc_handle
//   success     a render that gave up answers success
//   render      every render answers out of memory, the clean session's too
//   fork        a process started when the host fails alloc_handle, which sleeps holding what
//               the session's process holds open (not on Windows)
//   fork-FAULT  that process started, then FAULT ("fork-hang", "fork-crash")
//   render-crash, render-hang  the same crash or hang at every render, without any failure of
//               the host's: what a front end meets when the module dies or stops under it
// Unset, it is our effect unchanged; but for `render` the clean session never meets a fault.
#include <cstdlib>
#include <cstring>
#if !defined(_WIN32)
#include <unistd.h>
#endif
#include <thread>
#include <type_traits>

#include "shell/shell.h"

namespace {

enum class Fault { none, crash, hang, leak, misuse, success, render, render_crash, render_hang };

const char* misbehaviour() {
    const char* name = std::getenv("HUESIFT_TEST_MISBEHAVE");
    return name == nullptr ? "" : name;
}

bool starts_process() {
    return std::strncmp(misbehaviour(), "fork", 4) == 0;
}

Fault chosen_fault() {
    const char* name = misbehaviour();
    if (starts_process()) name += name[4] == '-' ? 5 : 4;
    const std::pair<const char*, Fault> names[] = {{"crash", Fault::crash},
                                                   {"hang", Fault::hang},
                                                   {"leak", Fault::leak},
                                                   {"misuse", Fault::misuse},
                                                   {"success", Fault::success},
                                                   {"render", Fault::render},
                                                   {"render-crash", Fault::render_crash},
                                                   {"render-hang", Fault::render_hang}};
    for (const auto& [text, fault] : names) {
        if (std::strcmp(name, text) == 0) return fault;
    }
    return Fault::none;
}

const Fault FAULT = chosen_fault();
const bool START_PROCESS = starts_process();
const HostUtilities* host_utils = nullptr;
HostUtilities wrapped_utils;
HostInput wrapped_input;

Handle HOST_CALL alloc_handle(int32_t size) {
    Handle handle = host_utils->alloc_handle(size);
    if (handle != nullptr) return handle;
#if !defined(_WIN32)
    if (START_PROCESS && ::fork() == 0) {
        for (;;) ::pause();
    }
#endif
    switch (FAULT) {
        case Fault::crash:
            *static_cast<int volatile*>(nullptr) = 1;
            break;
        case Fault::hang:
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        case Fault::leak:
            host_utils->alloc_handle(8);
            break;
        case Fault::misuse:
            if (Handle twice = host_utils->alloc_handle(8)) {
                host_utils->free_handle(twice);
                host_utils->free_handle(twice);
            }
            break;
        default:
            break;
    }
    return nullptr;
}

}  // namespace

// The export, as effect/shell/entry.cpp makes it (the Windows build adds
// effect/win32/export_main.cpp and a .def file, as for our module).
#if defined(_WIN32)
#define MISBEHAVING_EXPORT
#else
#define MISBEHAVING_EXPORT __attribute__((visibility("default")))
#endif
extern "C" MISBEHAVING_EXPORT int32_t HOST_CALL misbehaving_entry(int32_t command, HostInput* input,
                                                                  HostOutput* output,
                                                                  ParamRecord** params,
                                                                  ImageWorld* output_image,
                                                                  void* extra) __asm__("main");
static_assert(std::is_same_v<decltype(&misbehaving_entry), EffectEntryProc>);

extern "C" int32_t HOST_CALL misbehaving_entry(int32_t command, HostInput* input,
                                               HostOutput* output, ParamRecord** params,
                                               ImageWorld* output_image, void* extra) {
    if (FAULT == Fault::render && command == CMD_RENDER) return RESULT_OUT_OF_MEMORY;
    if (FAULT == Fault::render_crash && command == CMD_RENDER)
        *static_cast<int volatile*>(nullptr) = 1;
    if (FAULT == Fault::render_hang && command == CMD_RENDER)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool wraps =
        FAULT != Fault::none && FAULT != Fault::render_crash && FAULT != Fault::render_hang;
    if ((!wraps && !START_PROCESS) || input == nullptr || input->utils == nullptr) {
        return huesift::effect_main(command, input, output, params, output_image, extra);
    }
    // The host's record with our alloc_handle in its table; the two handles the module may
    // write go back into the host's record.
    host_utils = input->utils;
    wrapped_utils = *input->utils;
    wrapped_utils.alloc_handle = alloc_handle;
    wrapped_input = *input;
    wrapped_input.utils = &wrapped_utils;
    const int32_t result =
        huesift::effect_main(command, &wrapped_input, output, params, output_image, extra);
    input->global_handle = wrapped_input.global_handle;
    input->instance_handle = wrapped_input.instance_handle;
    // A render that took a sample did not give up.
    const bool gave_up = result != RESULT_OK && result != RESULT_SAMPLE_TAKEN;
    return command == CMD_RENDER && FAULT == Fault::success && gave_up ? RESULT_OK : result;
}
