// Entry point, dispatch and the shell's own handlers.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

// The loaded string table, kept in the block of the host's global handle.
struct GlobalState {
    void* string_table;
};

enum {
    TEXT_ABOUT = 0,
    TEXT_PREVIEW = 1,
    TEXT_FUZZINESS = 2,
    TEXT_COLOR_SPACE = 3,
    TEXT_MIN1 = 4,
    TEXT_COLOR_SPACE_CHOICES = 10,
    TEXT_OUT_OF_MEMORY = 11,
    TEXT_COUNT = 12
};

// Compiled-in English defaults, in the form load_string_table expects.
extern const StringTableDescriptor default_string_table;

// The handler of every command that has one, as the entry point routes them.  Each entry is
// typed as its handler is, so a handler whose signature changes no longer fits its entry.
struct CommandHandlers {
    int32_t (*about)(HostInput* input, HostOutput* output);
    int32_t (*global_init)(HostInput* input, HostOutput* output);
    int32_t (*global_release)(HostInput* input, HostOutput* output);
    int32_t (*define_params)(HostInput* input, HostOutput* output);
    int32_t (*init_instance)(HostInput* input, HostOutput* output);
    // CMD_INSTANCE_REINIT, and the rebuild of a state made for another layer size.
    int32_t (*reinit_instance)(HostInput* input, HostOutput* output);
    // CMD_INSTANCE_RELEASE and CMD_INSTANCE_PACK.
    int32_t (*release_instance)(HostInput* input, HostOutput* output);
    int32_t (*render)(HostInput* input, HostOutput* output, ParamRecord** params,
                      ImageWorld* output_image);
    int32_t (*ui_event)(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event);
};

// The module's own handlers, the table `main` routes through.
extern const CommandHandlers COMMAND_HANDLERS;

// The entry point's work with the handlers of `handlers`: the layer-size check, then the
// command's handler.  Tests route through a table with some entries replaced.
int32_t dispatch_command(const CommandHandlers& handlers, int32_t command, HostInput* input,
                         HostOutput* output, ParamRecord** params, ImageWorld* output_image,
                         void* extra);

// `main`: dispatch_command with COMMAND_HANDLERS.
int32_t effect_main(int32_t command, HostInput* input, HostOutput* output, ParamRecord** params,
                    ImageWorld* output_image, void* extra);

int32_t about(HostInput* input, HostOutput* output);
int32_t global_init(HostInput* input, HostOutput* output);
int32_t global_release(HostInput* input, HostOutput* output);
int32_t define_params(HostInput* input, HostOutput* output);

// Text `index` of the loaded string table (through the input record's global handle).
const char* get_text(HostInput* input, int32_t index);
// Text `index` as a format for format_text with `arg_count` int32 arguments: the loaded text,
// or the compiled-in default when the loaded one would not fit the message buffer or asks for
// more or other arguments.
const char* get_format_text(HostInput* input, int32_t index, int arg_count);

}  // namespace huesift
