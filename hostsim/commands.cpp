// The host's side of a call of the entry point: the records for it, the drawing library pointed
// at the module for its duration, what the host takes back afterwards and the checks of the
// module's side of the contract.
#include <algorithm>
#include <cstring>

#include "hostsim/call_opening.h"

namespace hostsim {

// ---- Drawing-library hooks ------------------------------------------------------------------

namespace {

// On success the data pointer leads into the module's own resource record, not to a copy, so it is
// good only as long as that record is. Either out pointer may be null when the caller wants just
// the other; on 0 (not found) both are left untouched.
int HOST_CALL find_resource_hook(void* context, ResType type, int16_t id, const void** data,
                                 uint32_t* size) {
    auto* s = static_cast<Host::State*>(context);
    const Resource* r = find_resource(*s->module, type, id, s->config.language);
    if (r == nullptr) return 0;
    if (data != nullptr) *data = r->data.data();
    if (size != nullptr) *size = static_cast<uint32_t>(r->data.size());
    return 1;
}

Boolean HOST_CALL still_down_hook(void* context) {
    auto* s = static_cast<Host::State*>(context);
    // With no mouse source set the answer is 0, button up, so a module loop that waits for the
    // release ends at once.
    return s->mouse != nullptr && s->mouse->still_down() ? 1 : 0;
}

int HOST_CALL fault_hook(void* context, const char* call) {
    auto* s = static_cast<Host::State*>(context);
    int32_t result = 0;
    // The result that fault_fires fills in is dropped here: the drawing library learns only
    // whether the fault fires, and the log entry carries the same 1 or 0.
    bool fires = s->fault_fires(call, result);
    s->log_call(call, 0, fires ? 1 : 0, fires);
    return fires ? 1 : 0;
}

// The drawing library's misuse, through the same funnel as the host's own.
void HOST_CALL misuse_hook(void* context, const char* call, const char* problem) {
    auto* s = static_cast<Host::State*>(context);
    const std::string_view p = problem;
    // The kind is picked by words in the problem text and the first match wins: a text holding
    // both "disposed" and "unknown" becomes use_after_free. Rewording a message in the drawing
    // library can therefore change the reported kind, with bad_argument as the fallback.
    Misbehaviour kind = Misbehaviour::bad_argument;
    if (p.find("disposed") != std::string_view::npos ||
        p.find("released") != std::string_view::npos) {
        kind = Misbehaviour::use_after_free;
    } else if (p.find("unknown") != std::string_view::npos) {
        kind = Misbehaviour::unknown_object;
    } else if (p.find("past the end") != std::string_view::npos) {
        kind = Misbehaviour::write_outside_image;
    } else if (p.find("no current port") != std::string_view::npos) {
        kind = Misbehaviour::wrong_time;
    }
    s->misbehaving(kind, std::string(call) + ": " + problem);
}

// send_raw installs these wrapped forms, not the bare functions, because the hooks build strings
// and write the log, which can throw. For the mouse hook an exception turns into 0, button up.
constexpr auto find_module_resource = guarded<find_resource_hook>;
constexpr auto mouse_still_down = guarded<still_down_hook>;
constexpr auto drawing_fault = guarded<fault_hook>;
constexpr auto drawing_misuse = guarded<misuse_hook>;

// "CMD_RENDER (11)", as the host names a command in its reports; "command 2" for a code with
// no name.
std::string command_with_code(int32_t command) {
    const std::string name = command_name(command);
    // rfind with position 0 tests only for the prefix. The fallback "command 2" already holds its
    // number, so nothing is added to it.
    return name.rfind("CMD_", 0) == 0 ? name + " (" + std::to_string(command) + ")" : name;
}

// Runs after send_command has taken the handles back, so the state and `inst` hold what the module
// answered, while `instance_before` is the handle it was given. A breach does not end the checks;
// one call can report several.
void check_after_call(Host::State& s, int32_t command, InstanceRecord* inst,
                      Handle instance_before) {
    std::string after = "after " + command_with_code(command) + ": ";
    // Locks must balance within every single command, not just by the time of release. A handle
    // locked twice and unlocked once is reported as left locked 1 time.
    for (const auto& [handle, record] : s.handles) {
        if (record->alive && record->locks != 0) {
            s.misbehaving(Misbehaviour::unbalanced_lock,
                          after + "a handle of " + std::to_string(record->size) +
                              " bytes is left locked " + std::to_string(record->locks) +
                              " time(s)");
        }
    }
    for (const auto& record : s.images) {
        // The overwritten bytes stay overwritten, so without damage_reported the same image would
        // be reported again after each later command.
        if (record->alive && !record->damage_reported && !s.guards_intact(*record)) {
            record->damage_reported = true;
            s.misbehaving(Misbehaviour::write_outside_image,
                          after + "image " + std::to_string(record->width) + "x" +
                              std::to_string(record->height) + ": padding or guard band written",
                          &s.counts.guard_damage);
        }
    }
    // Covers both a pointer the host has no record of and a record that is no longer alive.
    auto live = [&](Handle h) {
        HandleRecord* r = s.find_handle(h);
        return r != nullptr && r->alive;
    };
    if (s.global_handle != nullptr && !live(s.global_handle)) {
        s.misbehaving(Misbehaviour::use_after_free,
                      after + "the global handle is not a live handle");
    }
    if (inst != nullptr && inst->instance_handle != nullptr && !live(inst->instance_handle)) {
        s.misbehaving(Misbehaviour::use_after_free,
                      after + "the instance handle is not a live handle");
    }
    // Release and pack must both leave the instance without a handle, images or memory. The old
    // handle is tested separately because the module may clear the field without freeing the
    // handle, which the test of the new value alone would miss.
    if (inst != nullptr && (command == CMD_INSTANCE_RELEASE || command == CMD_INSTANCE_PACK)) {
        if (instance_before != nullptr && live(instance_before)) {
            s.misbehaving(Misbehaviour::not_released, after + "the instance handle was not freed");
        }
        if (inst->instance_handle != nullptr) {
            s.misbehaving(Misbehaviour::not_released, after + "an instance handle is still set");
        }
        for (const auto& record : s.images) {
            // An image that carries this owner but is not marked module_owned is not held against
            // the module.
            if (record->alive && record->module_owned && record->owner == inst->id) {
                s.misbehaving(Misbehaviour::not_released,
                              after + "an image of the instance is still alive");
            }
        }
        // This sweep also finds memory the module no longer has a pointer to. An instance handle
        // left alive can appear here a second time if its record has this owner.
        for (const auto& [handle, record] : s.handles) {
            if (record->alive && record->owner == inst->id) {
                s.misbehaving(Misbehaviour::not_released,
                              after + "a handle of the instance is still alive");
            }
        }
    }
    if (command == CMD_GLOBAL_RELEASE) {
        if (s.global_handle != nullptr) {
            s.misbehaving(Misbehaviour::not_released, after + "the global handle is still set");
        }
        if (s.counts.string_tables != 0) {
            s.misbehaving(
                Misbehaviour::not_released,
                after + std::to_string(s.counts.string_tables) + " string table(s) alive");
        }
    }
}

}  // namespace

// ---- Commands -------------------------------------------------------------------------------

std::string command_name(int32_t command) {
    // A new command needs its own case here; until then reports show it as a bare number.
    // command_with_code relies on named commands starting with "CMD_" and on the fallback not
    // doing so.
    switch (command) {
        case CMD_ABOUT:
            return "CMD_ABOUT";
        case CMD_GLOBAL_INIT:
            return "CMD_GLOBAL_INIT";
        case CMD_GLOBAL_RELEASE:
            return "CMD_GLOBAL_RELEASE";
        case CMD_DEFINE_PARAMS:
            return "CMD_DEFINE_PARAMS";
        case CMD_INSTANCE_INIT:
            return "CMD_INSTANCE_INIT";
        case CMD_INSTANCE_REINIT:
            return "CMD_INSTANCE_REINIT";
        case CMD_INSTANCE_PACK:
            return "CMD_INSTANCE_PACK";
        case CMD_INSTANCE_RELEASE:
            return "CMD_INSTANCE_RELEASE";
        case CMD_FRAME_PREPARE:
            return "CMD_FRAME_PREPARE";
        case CMD_RENDER:
            return "CMD_RENDER";
        case CMD_UI_EVENT:
            return "CMD_UI_EVENT";
        default:
            return "command " + std::to_string(command);
    }
}

void make_records(Host& host, InstanceId instance, HostInput& input, HostOutput& output) {
    Host::State& s = *host.state;
    InstanceRecord* inst = s.instance(instance);
    // The template is copied first and the fields of this call are laid over it; assigned later,
    // it would wipe them out.
    input = s.hooks;
    input.utils = &s.utils;
    input.effect_ref = inst != nullptr ? static_cast<EffectRef>(inst->ref.get())
                                       : static_cast<EffectRef>(&s.global_ref);
    // Without an instance there is no layer to describe: time, width and height are 0 and both
    // downsample ratios are 1/1.
    input.current_time = inst != nullptr ? inst->layer.current_time : 0;
    input.time_scale = s.config.time_scale;
    input.width = inst != nullptr ? inst->layer.image.width : 0;
    input.height = inst != nullptr ? inst->layer.image.height : 0;
    input.downsample_x = inst != nullptr ? inst->layer.downsample_x : Ratio{1, 1};
    input.downsample_y = inst != nullptr ? inst->layer.downsample_y : Ratio{1, 1};
    input.global_handle = s.global_handle;
    input.instance_handle = inst != nullptr ? inst->instance_handle : nullptr;
    input.suites = &s.suites;

    output = HostOutput{};
    // The output starts with the current handles and parameter count, because send_command takes
    // these fields back whatever the module did. A module that leaves them alone thus keeps its
    // state instead of losing it to zeros.
    output.global_handle = s.global_handle;
    output.param_count = s.param_count;
    output.instance_handle = input.instance_handle;
}

// The bare call: it passes on the records as they are, null ones included, and takes nothing back
// from the output. A module without an entry point is answered before any state is touched.
int32_t send_raw(Host& host, int32_t command, HostInput* input, HostOutput* output,
                 ParamRecord** params, ImageWorld* output_image, void* extra) {
    Host::State& s = *host.state;
    if (s.module->entry == nullptr) return RESULT_HOST_ERROR;
    HostScope scope(host);
    if (output != nullptr) s.active_outputs.push_back(output);
    // The previous instance and command are kept and put back after the call, so a call made while
    // another is running does not leave the outer one with the wrong values.
    InstanceId previous_instance = s.running_instance;
    s.running_instance = NO_INSTANCE;
    // The reference is looked up before it is cast, since a caller of this function can pass any
    // pointer; one that is not in `refs` leaves the call running as NO_INSTANCE.
    if (input != nullptr && s.refs.count(input->effect_ref) != 0) {
        s.running_instance = static_cast<RefRecord*>(input->effect_ref)->instance;
    }
    hd_set_resource_finder(find_module_resource, &s);
    hd_set_still_down(mouse_still_down, &s);
    hd_set_fault_hook(drawing_fault, &s);
    hd_set_misuse_hook(drawing_misuse, &s);
    const int32_t previous_command = s.running_command;
    s.running_command = command;
    // The entry is logged before the module runs, so that it stands ahead of the callbacks logged
    // during the call, and its result is filled in afterwards. An index is kept rather than a
    // reference because those callbacks can make the log reallocate.
    size_t entry = s.log.size();
    s.log_call("main", command, 0, false);

    int32_t result = s.module->entry(command, input, output, params, output_image, extra);

    s.log[entry].result = result;
    s.running_command = previous_command;
    // The hooks carry a pointer to this host's state, so they are taken out again: drawing done
    // between calls must not reach it.
    hd_set_misuse_hook(nullptr, nullptr);
    hd_set_fault_hook(nullptr, nullptr);
    hd_set_still_down(nullptr, nullptr);
    hd_set_resource_finder(nullptr, nullptr);
    s.running_instance = previous_instance;
    // Must pop under the same condition as the push above, or the stack would lose an outer call's
    // record.
    if (output != nullptr) s.active_outputs.pop_back();
    return result;
}

// The full round of a command: build the records, call through send_raw, take back the answer,
// then check the contract. An unknown instance is answered with RESULT_HOST_ERROR and a fault in
// the outcome, and the module is not called.
CallOutcome send_command(Host& host, int32_t command, InstanceId instance, void* extra) {
    Host::State& s = *host.state;
    CallOutcome outcome;
    outcome.command = command;
    InstanceRecord* inst = nullptr;
    if (instance != NO_INSTANCE) {
        inst = s.instance(instance);
        if (inst == nullptr) {
            outcome.result = RESULT_HOST_ERROR;
            outcome.faults.push_back("no instance " + std::to_string(instance));
            return outcome;
        }
    }
    HostInput input;
    HostOutput output;
    make_records(host, instance, input, output);
    ParamRecord** params;
    if (inst != nullptr) {
        params = inst->param_pointers.data();
    } else {
        // These parameters live in the host state, not on this stack frame, and are rebuilt for
        // every call without an instance.
        build_params(s, nullptr, s.loose_params, s.loose_param_pointers);
        params = s.loose_param_pointers.data();
    }
    ImageWorld* output_image = nullptr;
    if (inst != nullptr) {
        // Every render starts from a cleared output, and no call is handed one that has not
        // been cleared since it was made.
        ImageRecord& o = *inst->output;
        if (command == CMD_RENDER || o.clear_due) {
            // Clears pixels only, row by row, so that padding stays as it was for the guard check
            // after the call. With a width of 10 and row_bytes of 64, each row has 40 bytes
            // cleared and 24 left alone.
            for (int32_t y = 0; y < o.height; ++y) {
                std::memset(o.pixels + static_cast<size_t>(y) * o.row_bytes, 0,
                            static_cast<size_t>(o.width) * 4);
            }
            o.clear_due = false;
        }
        inst->output_world = world_of(*inst->output);
        output_image = &inst->output_world;
    }
    if (command == CMD_DEFINE_PARAMS) {
        // Each definition round replaces what an earlier one delivered.
        s.definitions.clear();
        s.custom_ui.clear();
    }
    // Remembered now because the instance's own field is overwritten from the output before
    // check_after_call runs.
    Handle instance_before = input.instance_handle;
    size_t faults_before = s.contract_faults.size();
    if (inst != nullptr) refresh_animated(*inst);  // the values at the current time

    outcome.result = send_raw(host, command, &input, &output, params, output_image, extra);

    // What the host takes back from the module.
    s.global_handle = output.global_handle;
    // Taken back even when the result is an error, and before the checks, which read the handles
    // from the state.
    if (inst != nullptr) inst->instance_handle = output.instance_handle;
    s.param_count = output.param_count;
    // A version of 0 means the module gave none in this call, so the one known from earlier stays.
    if (output.version != 0) s.version = output.version;
    outcome.out_flags = output.out_flags;
    outcome.version = output.version;
    outcome.param_count = output.param_count;
    outcome.show_message = (output.out_flags & OUT_SHOW_MESSAGE) != 0;
    // The search is bounded by the buffer, so a missing NUL shows as a length equal to
    // HOST_MESSAGE_SIZE. The message is then reported and still copied, at full buffer length.
    size_t length = strnlen(output.message, HOST_MESSAGE_SIZE);
    if (length == HOST_MESSAGE_SIZE) {
        s.misbehaving(Misbehaviour::bad_argument, "after " + command_with_code(command) +
                                                      ": the message buffer is not NUL-terminated");
    }
    outcome.message.assign(output.message, length);
    if (inst != nullptr && (output.out_flags & OUT_REDRAW_PANEL) != 0) {
        inst->panel_redraw_due = true;
    }

    check_after_call(s, command, inst, instance_before);
    const std::string after = "after " + command_with_code(command) + ": ";
    reclaim_suite_objects(s, after);
    if (inst != nullptr) take_back_values(s, *inst, outcome.edited_params);
    // Cut out last, so that faults added by the checks, the reclaiming and the taking back of
    // values belong to this outcome too, along with those from the call itself.
    outcome.faults.assign(s.contract_faults.begin() + static_cast<std::ptrdiff_t>(faults_before),
                          s.contract_faults.end());
    return outcome;
}

std::vector<CallOutcome> start_effect(Host& host) {
    std::vector<CallOutcome> calls;
    calls.push_back(send_command(host, CMD_GLOBAL_INIT));
    // Parameters are defined only after a successful global init; on failure the list holds just
    // that one call.
    if (calls.back().result != 0) return calls;
    calls.push_back(send_command(host, CMD_DEFINE_PARAMS));
    return calls;
}

std::vector<CallOutcome> finish_effect(Host& host) {
    Host::State& s = *host.state;
    std::vector<CallOutcome> calls;
    // The index in `instances` is the instance's id. Instances are released before the global
    // release, which expects no global state to be left.
    for (size_t i = 0; i < s.instances.size(); ++i) {
        if (s.instances[i]->alive) {
            calls.push_back(release_instance(host, static_cast<InstanceId>(i)));
        }
    }
    // Sent whatever the instance releases answered, so `calls` is not empty when its last element
    // is used below.
    calls.push_back(send_command(host, CMD_GLOBAL_RELEASE));

    // Counted after the global release has returned: its own faults are already in its outcome and
    // would otherwise be added twice.
    size_t faults_before = s.contract_faults.size();
    for (const Holding& h : still_held(host_counts(host))) {
        s.misbehaving(Misbehaviour::not_released,
                      "at release: " + std::to_string(h.count) + " " + h.what + " still alive");
    }
    CallOutcome& last = calls.back();
    last.faults.insert(last.faults.end(),
                       s.contract_faults.begin() + static_cast<std::ptrdiff_t>(faults_before),
                       s.contract_faults.end());
    return calls;
}

}  // namespace hostsim
