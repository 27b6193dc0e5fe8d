// The entry point's dispatch and the shell's own handlers: about, global start-up and
// shut-down.
#include "host/host_layout.h"  // the records main is handed, laid out as the host lays them out
#include "keying/render.h"
#include "panel/panel.h"
#include "shell/instance.h"
#include "shell/shell.h"

namespace huesift {

namespace {

// Compiled in, so that it can be shown when the string table itself failed to load.
constexpr char GLOBAL_INIT_FAILED[] = "Huesift could not be initialized.";

// The commands that manage the state themselves, and so skip the layer-size check.
bool skips_size_check(int32_t command) {
    return command == CMD_INSTANCE_REINIT || command == CMD_INSTANCE_PACK ||
           command == CMD_INSTANCE_RELEASE;
}

}  // namespace

extern const CommandHandlers COMMAND_HANDLERS = {
    .about = about,
    .global_init = global_init,
    .global_release = global_release,
    .define_params = define_params,
    .init_instance = init_instance,
    .reinit_instance = reinit_instance,
    .release_instance = release_instance,
    .render = render_command,
    .ui_event = handle_ui_event,
};

int32_t dispatch_command(const CommandHandlers& handlers, int32_t command, HostInput* input,
                         HostOutput* output, ParamRecord** params, ImageWorld* output_image,
                         void* extra) {
    int32_t result = RESULT_OK;

    // The previews are sized from the layer, so a state built for another size is rebuilt
    // before any command can use it.  The rebuild's result stands only when no handler runs.
    const InstanceState* state = instance_state(input);
    if (state != nullptr && !skips_size_check(command) &&
        (state->layer_width != input->width || state->layer_height != input->height)) {
        result = handlers.reinit_instance(input, output);
    }

    // Compared as unsigned, so that a negative code is unknown too.
    if (static_cast<uint32_t>(command) >= static_cast<uint32_t>(CMD_COUNT)) return result;

    switch (command) {
        case CMD_ABOUT:
            return handlers.about(input, output);
        case CMD_GLOBAL_INIT:
            return handlers.global_init(input, output);
        case CMD_GLOBAL_RELEASE:
            return handlers.global_release(input, output);
        case CMD_DEFINE_PARAMS:
            return handlers.define_params(input, output);
        case CMD_INSTANCE_INIT:
            return handlers.init_instance(input, output);
        case CMD_INSTANCE_REINIT:
            return handlers.reinit_instance(input, output);
        case CMD_INSTANCE_PACK:  // the host keeps nothing of ours: packing is releasing
        case CMD_INSTANCE_RELEASE:
            return handlers.release_instance(input, output);
        case CMD_FRAME_PREPARE:
            return RESULT_OK;
        case CMD_RENDER:
            return handlers.render(input, output, params, output_image);
        case CMD_UI_EVENT:
            return handlers.ui_event(input, output, params, output_image,
                                     static_cast<UiEventInfo*>(extra));
        default:
            return result;
    }
}

int32_t effect_main(int32_t command, HostInput* input, HostOutput* output, ParamRecord** params,
                    ImageWorld* output_image, void* extra) {
    return dispatch_command(COMMAND_HANDLERS, command, input, output, params, output_image, extra);
}

int32_t about(HostInput* input, HostOutput* output) {
    input->utils->format_text(output->message, get_format_text(input, TEXT_ABOUT, 2), ABOUT_MAJOR,
                              ABOUT_MINOR);
    return RESULT_OK;
}

int32_t global_init(HostInput* input, HostOutput* output) {
    // The loader replaces the descriptor's address in the variable with the loaded table.
    void* table = const_cast<StringTableDescriptor*>(&default_string_table);
    int32_t result = input->load_string_table(&table, STRING_TABLE_ID);

    Handle handle = nullptr;
    if (result == RESULT_OK) {
        handle = input->utils->alloc_handle(static_cast<int32_t>(sizeof(GlobalState)));
        if (handle == nullptr || *handle == nullptr) {
            if (handle != nullptr) input->utils->free_handle(handle);
            result = RESULT_OUT_OF_MEMORY;
        }
    }

    if (result == RESULT_OK) {
        reinterpret_cast<GlobalState*>(*handle)->string_table = table;
        output->global_handle = handle;
        input->global_handle = handle;
        output->version = PLUGIN_VERSION;
        output->out_flags = GLOBAL_OUT_FLAGS;
        return RESULT_OK;
    }

    if (table != nullptr) input->dispose_string_table(&table);
    output->out_flags |= OUT_SHOW_MESSAGE;
    input->utils->copy_text(output->message, GLOBAL_INIT_FAILED);
    return result;
}

int32_t global_release(HostInput* input, HostOutput* output) {
    const Handle handle = input->global_handle;
    if (handle != nullptr && *handle != nullptr) {
        void* table = reinterpret_cast<GlobalState*>(*handle)->string_table;
        input->dispose_string_table(&table);
    }
    if (output->global_handle != nullptr && *output->global_handle != nullptr) {
        reinterpret_cast<GlobalState*>(*output->global_handle)->string_table = nullptr;
    }
    if (handle != nullptr) input->utils->free_handle(handle);
    output->global_handle = nullptr;
    input->global_handle = nullptr;
    return RESULT_OK;
}

}  // namespace huesift
