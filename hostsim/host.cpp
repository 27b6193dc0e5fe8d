// The host's cycle: records for each call of the entry point, what the host takes back from
// the module, the checks of the module's side of the contract, instances and the render cycle.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostsim/call_opening.h"

#if defined(__GLIBC__)
#include <execinfo.h>
#include <unistd.h>
#endif

namespace hostsim {

// ---- State ------------------------------------------------------------------------------------

bool Host::State::fault_fires(const char* name, int32_t& result) {
    bool fires = false;
    for (ArmedFault& armed : faults) {
        if (armed.fault.call != name) continue;
        ++armed.seen;
        // In 64 bits: a count up to INT32_MAX fails every call from the nth on.
        if (!fires && armed.seen >= armed.fault.nth &&
            armed.seen < int64_t{armed.fault.nth} + std::max(armed.fault.count, 1)) {
            result = armed.fault.result;
            fires = true;
        }
    }
    return fires;
}

void Host::State::misbehaving(Misbehaviour kind, std::string text, int32_t* tally) {
    if (tally != nullptr) ++*tally;
    if (config.strict) {
        std::fprintf(stderr, "hostsim: strict: the module misbehaved: %s: %s\n",
                     misbehaviour_name(kind), text.c_str());
#if defined(__GLIBC__)
        void* frames[64];
        const int depth = backtrace(frames, 64);
        backtrace_symbols_fd(frames, depth, STDERR_FILENO);
#endif
        std::fflush(stderr);
        std::abort();
    }
    misbehaviours.push_back(MisbehaviourRecord{kind, text});
    contract_faults.push_back(std::move(text));
}

const char* misbehaviour_name(Misbehaviour kind) {
    switch (kind) {
        case Misbehaviour::wrong_time:
            return "call at the wrong time";
        case Misbehaviour::use_after_free:
            return "use after free";
        case Misbehaviour::unknown_object:
            return "unknown object";
        case Misbehaviour::unbalanced_lock:
            return "unbalanced lock";
        case Misbehaviour::not_released:
            return "never released";
        case Misbehaviour::write_outside_image:
            return "write outside an image";
        case Misbehaviour::bad_argument:
            return "bad argument";
    }
    return "misbehaviour";
}

void Host::State::log_call(const char* name, int32_t arg, int32_t result, bool faulted) {
    log.push_back(LoggedCall{name, arg, result, faulted});
}

HandleRecord* Host::State::find_handle(Handle handle) {
    if (handle == nullptr) return nullptr;
    auto found = handles.find(handle);
    return found == handles.end() ? nullptr : found->second.get();
}

ImageRecord* Host::State::find_image(const ImageWorld* image) {
    if (image == nullptr) return nullptr;
    auto* record = static_cast<ImageRecord*>(image->host_data);
    if (image_set.count(record) == 0) return nullptr;
    // A world whose geometry no longer matches its record is not the image the host made.
    if (record->alive &&
        (image->pixels != record->pixels || image->width != record->width ||
         image->height != record->height || image->row_bytes != record->row_bytes ||
         ((image->flags & IMAGE_FLAG_DEEP) != 0) != record->deep)) {
        return nullptr;
    }
    return record;
}

namespace {

// Two periods of the guard pattern: guard_byte(i) depends on i modulo 256 only.
const uint8_t* guard_pattern() {
    static const std::array<uint8_t, 512> pattern = [] {
        std::array<uint8_t, 512> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = guard_byte(i);
        return bytes;
    }();
    return pattern.data();
}

// Writes, or compares with, the pattern at positions [begin, end) of an image's storage.
void write_guard(uint8_t* storage, size_t begin, size_t end) {
    for (size_t n; begin < end; begin += n) {
        n = std::min<size_t>(end - begin, 256);
        std::memcpy(storage + begin, guard_pattern() + (begin & 255), n);
    }
}
bool guard_matches(const uint8_t* storage, size_t begin, size_t end) {
    for (size_t n; begin < end; begin += n) {
        n = std::min<size_t>(end - begin, 256);
        if (std::memcmp(storage + begin, guard_pattern() + (begin & 255), n) != 0) return false;
    }
    return true;
}

}  // namespace

ImageRecord* Host::State::new_image(int32_t width, int32_t height, bool deep, bool module_owned,
                                    InstanceId owner, PixelFill fill, ImageRecord* replaces) {
    auto record = std::make_unique<ImageRecord>();
    int32_t padding = std::max(0, (config.row_padding + 3) & ~3);
    record->width = width;
    record->height = height;
    record->deep = deep;
    record->row_bytes = width * (deep ? 8 : 4) + padding;
    record->module_owned = module_owned;
    record->owner = owner;
    size_t body = static_cast<size_t>(record->row_bytes) * static_cast<size_t>(height);
    size_t size = GUARD_BAND + body + GUARD_BAND;
    size_t pixel_bytes = static_cast<size_t>(width) * (deep ? 8 : 4);
    if (replaces != nullptr) {
        retire_image(replaces);
        // A frame of the same size goes into the memory of the one before: nothing to map or
        // clear afresh for every frame of a shot.
        if (replaces->storage_size == size) record->storage = std::move(replaces->storage);
        replaces->storage.reset();
        replaces->storage_size = 0;
    }
    if (record->storage != nullptr) {
        if (fill == PixelFill::cleared) {
            for (int32_t y = 0; y < height; ++y) {
                std::memset(
                    record->storage.get() + GUARD_BAND + static_cast<size_t>(y) * record->row_bytes,
                    0, pixel_bytes);
            }
        }
        record->clear_due = fill == PixelFill::cleared_when_handed;
    } else {
        // calloc's pixels are zero from the start (fresh pages cost no clearing of ours).
        void* memory = fill == PixelFill::by_caller ? std::malloc(size) : std::calloc(size, 1);
        if (memory == nullptr) throw std::bad_alloc();
        advise_huge_pages(memory, size);
        record->storage.reset(static_cast<uint8_t*>(memory));
    }
    record->storage_size = size;
    uint8_t* storage = record->storage.get();
    record->pixels = storage + GUARD_BAND;
    write_guard(storage, 0, GUARD_BAND);
    for (int32_t y = 0; y < height; ++y) {
        size_t row = GUARD_BAND + static_cast<size_t>(y) * record->row_bytes;
        write_guard(storage, row + pixel_bytes, row + record->row_bytes);
    }
    write_guard(storage, GUARD_BAND + body, size);
    ImageRecord* raw = record.get();
    image_set.insert(raw);
    images.push_back(std::move(record));
    return raw;
}

bool Host::State::guards_intact(const ImageRecord& record) const {
    if (!record.alive) return true;
    const uint8_t* storage = record.storage.get();
    size_t body = static_cast<size_t>(record.row_bytes) * static_cast<size_t>(record.height);
    if (!guard_matches(storage, 0, GUARD_BAND) ||
        !guard_matches(storage, GUARD_BAND + body, record.storage_size)) {
        return false;
    }
    size_t pixel_bytes = static_cast<size_t>(record.width) * (record.deep ? 8 : 4);
    for (int32_t y = 0; y < record.height; ++y) {
        size_t row = GUARD_BAND + static_cast<size_t>(y) * record.row_bytes;
        if (!guard_matches(storage, row + pixel_bytes, row + record.row_bytes)) return false;
    }
    return true;
}

void Host::State::retire_image(ImageRecord* record) {
    if (!record->damage_reported && !guards_intact(*record)) {
        record->damage_reported = true;
        misbehaving(Misbehaviour::write_outside_image,
                    "image " + std::to_string(record->width) + "x" +
                        std::to_string(record->height) +
                        ": padding or guard band written (found when it was destroyed)",
                    &counts.guard_damage);
    }
    record->alive = false;
}

void Host::State::free_image(ImageRecord* record) {
    retire_image(record);
    record->storage.reset();
    record->storage_size = 0;
}

InstanceRecord* Host::State::instance(InstanceId id) {
    if (id < 0 || static_cast<size_t>(id) >= instances.size()) return nullptr;
    InstanceRecord* record = instances[static_cast<size_t>(id)].get();
    return record->alive ? record : nullptr;
}

const InstanceRecord* Host::State::instance(InstanceId id) const {
    return const_cast<Host::State*>(this)->instance(id);
}

// ---- Host ---------------------------------------------------------------------------------

Host::Host(Module& module, const HostConfig& config) : state(std::make_unique<State>()) {
    state->self = this;
    state->module = &module;
    state->config = config;
    install_callbacks(*state);
    state->own_suites = make_host_suites();
    state->suite_provider = state->own_suites.get();
    state->global_ref.host = this;
    state->refs.insert(&state->global_ref);
    hd_get_counts(&state->draw_baseline);
}

Host::~Host() {
    if (current_host() == this) set_current_host(nullptr);
}

const Module& host_module(const Host& host) {
    return *host.state->module;
}
uint16_t host_language(const Host& host) {
    return host.state->config.language;
}

HostScope::HostScope(Host& host) : previous_(current_host()) {
    set_current_host(&host);
}
HostScope::~HostScope() {
    set_current_host(previous_);
}

EffectRef host_effect_ref(Host& host) {
    return &host.state->global_ref;
}
EffectRef instance_effect_ref(Host& host, InstanceId instance) {
    InstanceRecord* record = host.state->instance(instance);
    return record != nullptr ? record->ref.get() : nullptr;
}

const HostUtilities* host_utilities(Host& host) {
    return &host.state->utils;
}
void set_mouse_source(Host& host, MouseSource* mouse) {
    host.state->mouse = mouse;
}
void set_suite_provider(Host& host, SuiteProvider* provider) {
    host.state->suite_provider = provider;
}

// ---- Drawing-library hooks ------------------------------------------------------------------

namespace {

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
    return s->mouse != nullptr && s->mouse->still_down() ? 1 : 0;
}

int HOST_CALL fault_hook(void* context, const char* call) {
    auto* s = static_cast<Host::State*>(context);
    int32_t result = 0;
    bool fires = s->fault_fires(call, result);
    s->log_call(call, 0, fires ? 1 : 0, fires);
    return fires ? 1 : 0;
}

// The drawing library's misuse, through the same funnel as the host's own.
void HOST_CALL misuse_hook(void* context, const char* call, const char* problem) {
    auto* s = static_cast<Host::State*>(context);
    const std::string_view p = problem;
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

constexpr auto find_module_resource = guarded<find_resource_hook>;
constexpr auto mouse_still_down = guarded<still_down_hook>;
constexpr auto drawing_fault = guarded<fault_hook>;
constexpr auto drawing_misuse = guarded<misuse_hook>;

std::string command_name(int32_t command) {
    static const char* const NAMES[] = {"CMD_ABOUT",
                                        "CMD_GLOBAL_INIT",
                                        "2",
                                        "CMD_GLOBAL_RELEASE",
                                        "CMD_DEFINE_PARAMS",
                                        "CMD_INSTANCE_INIT",
                                        "CMD_INSTANCE_REINIT",
                                        "CMD_INSTANCE_PACK",
                                        "CMD_INSTANCE_RELEASE",
                                        "9",
                                        "CMD_FRAME_PREPARE",
                                        "CMD_RENDER",
                                        "12",
                                        "13",
                                        "14",
                                        "CMD_UI_EVENT"};
    if (command >= 0 && command < 16 && NAMES[command][0] == 'C') {
        return std::string(NAMES[command]) + " (" + std::to_string(command) + ")";
    }
    return "command " + std::to_string(command);
}

ParamRecord param_from_definition(const ParamDefinition& d) {
    ParamRecord p = d.record;
    if (p.kind == PARAM_KIND_SLIDER) {
        p.u.slider.value = p.u.slider.default_value;
    } else if (p.kind == PARAM_KIND_POPUP) {
        p.u.popup.value = p.u.popup.default_choice;
        p.u.popup.choices = d.choices.c_str();
    }
    return p;
}

// The parameter array of a call: index 0 the layer, then the received definitions at their
// defaults; never fewer than PARAM_COUNT records so a module reading its own indices stays
// inside the array.
void build_params(const Host::State& s, const ImageWorld* layer, std::vector<ParamRecord>& params,
                  std::vector<ParamRecord*>& pointers) {
    constexpr size_t MINIMUM = 10;
    params.assign(std::max(MINIMUM, s.definitions.size() + 1), ParamRecord{});
    params[0].kind = PARAM_KIND_LAYER;
    if (layer != nullptr) params[0].u.layer = *layer;
    for (size_t i = 0; i < s.definitions.size(); ++i) {
        params[i + 1] = param_from_definition(s.definitions[i]);
    }
    pointers.clear();
    for (ParamRecord& p : params) pointers.push_back(&p);
    pointers.push_back(nullptr);
}

ImageWorld world_of(const ImageRecord& r) {
    ImageWorld w{};
    w.flags = r.deep ? IMAGE_FLAG_DEEP : 0;
    w.pixels = r.pixels;
    w.row_bytes = r.row_bytes;
    w.width = r.width;
    w.height = r.height;
    w.host_data = const_cast<ImageRecord*>(&r);
    return w;
}

ImageWorld world_over(RgbaImage& image) {
    ImageWorld w{};
    w.flags = image.deep ? IMAGE_FLAG_DEEP : 0;
    w.pixels = image.deep ? reinterpret_cast<uint8_t*>(image.pixels16.data()) : image.pixels.data();
    w.row_bytes = image.width * (image.deep ? 8 : 4);
    w.width = image.width;
    w.height = image.height;
    return w;
}

// to = from, the frame copied with copy_image into the room `to` has.
void assign_layer(LayerSetup& to, const LayerSetup& from) {
    if (&to == &from) return;
    RgbaImage image = std::move(to.image);  // its room is used again
    copy_image(from.image, image);
    to = LayerSetup{std::move(image), from.downsample_x, from.downsample_y, from.current_time};
}

// Makes the instance's input (the layer at the downsample) and output images afresh, in the
// memory of the ones before when their size stays.
void rebuild_images(Host::State& s, InstanceRecord& inst) {
    RgbaImage& layer = inst.layer.image;
    bool deep = layer.deep;
    int32_t w = downsampled_size(std::max(layer.width, 1), inst.layer.downsample_x);
    int32_t h = downsampled_size(std::max(layer.height, 1), inst.layer.downsample_y);
    // The scaling writes every pixel of the input when the layer has pixels to scale; only
    // an input without them needs clearing.  An output in the memory of the one before is
    // cleared when the module is first handed it, which for a render is the clearing every
    // render gets.
    ImageWorld source = world_over(layer);
    bool scaled = layer.width > 0 && layer.height > 0 && image_world_valid(source);
    inst.input = s.new_image(w, h, deep, false, inst.id,
                             scaled ? PixelFill::by_caller : PixelFill::cleared, inst.input);
    inst.output =
        s.new_image(w, h, false, false, inst.id, PixelFill::cleared_when_handed, inst.output);
    inst.input_world = world_of(*inst.input);
    inst.output_world = world_of(*inst.output);
    if (scaled) area_scale(source, inst.input_world);
    if (!inst.params.empty()) inst.params[0].u.layer = inst.input_world;
}

void check_after_call(Host::State& s, int32_t command, InstanceRecord* inst,
                      Handle instance_before) {
    std::string after = "after " + command_name(command) + ": ";
    for (const auto& [handle, record] : s.handles) {
        if (record->alive && record->locks != 0) {
            s.misbehaving(Misbehaviour::unbalanced_lock,
                          after + "a handle of " + std::to_string(record->size) +
                              " bytes is left locked " + std::to_string(record->locks) +
                              " time(s)");
        }
    }
    for (const auto& record : s.images) {
        if (record->alive && !record->damage_reported && !s.guards_intact(*record)) {
            record->damage_reported = true;
            s.misbehaving(Misbehaviour::write_outside_image,
                          after + "image " + std::to_string(record->width) + "x" +
                              std::to_string(record->height) + ": padding or guard band written",
                          &s.counts.guard_damage);
        }
    }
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
    if (inst != nullptr && (command == CMD_INSTANCE_RELEASE || command == CMD_INSTANCE_PACK)) {
        if (instance_before != nullptr && live(instance_before)) {
            s.misbehaving(Misbehaviour::not_released, after + "the instance handle was not freed");
        }
        if (inst->instance_handle != nullptr) {
            s.misbehaving(Misbehaviour::not_released, after + "an instance handle is still set");
        }
        for (const auto& record : s.images) {
            if (record->alive && record->module_owned && record->owner == inst->id) {
                s.misbehaving(Misbehaviour::not_released,
                              after + "an image of the instance is still alive");
            }
        }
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

void make_records(Host& host, InstanceId instance, HostInput& input, HostOutput& output) {
    Host::State& s = *host.state;
    InstanceRecord* inst = s.instance(instance);
    input = s.hooks;
    input.utils = &s.utils;
    input.effect_ref = inst != nullptr ? static_cast<EffectRef>(inst->ref.get())
                                       : static_cast<EffectRef>(&s.global_ref);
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
    output.global_handle = s.global_handle;
    output.param_count = s.param_count;
    output.instance_handle = input.instance_handle;
}

int32_t send_raw(Host& host, int32_t command, HostInput* input, HostOutput* output,
                 ParamRecord** params, ImageWorld* output_image, void* extra) {
    Host::State& s = *host.state;
    if (s.module->entry == nullptr) return RESULT_HOST_ERROR;
    HostScope scope(host);
    if (output != nullptr) s.active_outputs.push_back(output);
    InstanceId previous_instance = s.running_instance;
    s.running_instance = NO_INSTANCE;
    if (input != nullptr && s.refs.count(input->effect_ref) != 0) {
        s.running_instance = static_cast<RefRecord*>(input->effect_ref)->instance;
    }
    hd_set_resource_finder(find_module_resource, &s);
    hd_set_still_down(mouse_still_down, &s);
    hd_set_fault_hook(drawing_fault, &s);
    hd_set_misuse_hook(drawing_misuse, &s);
    const int32_t previous_command = s.running_command;
    s.running_command = command;
    size_t entry = s.log.size();
    s.log_call("main", command, 0, false);

    int32_t result = s.module->entry(command, input, output, params, output_image, extra);

    s.log[entry].result = result;
    s.running_command = previous_command;
    hd_set_misuse_hook(nullptr, nullptr);
    hd_set_fault_hook(nullptr, nullptr);
    hd_set_still_down(nullptr, nullptr);
    hd_set_resource_finder(nullptr, nullptr);
    s.running_instance = previous_instance;
    if (output != nullptr) s.active_outputs.pop_back();
    return result;
}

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
        build_params(s, nullptr, s.loose_params, s.loose_param_pointers);
        params = s.loose_param_pointers.data();
    }
    ImageWorld* output_image = nullptr;
    if (inst != nullptr) {
        // Every render starts from a cleared output, and no call is handed one that has not
        // been cleared since it was made.
        ImageRecord& o = *inst->output;
        if (command == CMD_RENDER || o.clear_due) {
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
    Handle instance_before = input.instance_handle;
    size_t faults_before = s.contract_faults.size();
    if (inst != nullptr) refresh_animated(*inst);  // the values at the current time

    outcome.result = send_raw(host, command, &input, &output, params, output_image, extra);

    // What the host takes back from the module.
    s.global_handle = output.global_handle;
    if (inst != nullptr) inst->instance_handle = output.instance_handle;
    s.param_count = output.param_count;
    if (output.version != 0) s.version = output.version;
    outcome.out_flags = output.out_flags;
    outcome.version = output.version;
    outcome.param_count = output.param_count;
    outcome.show_message = (output.out_flags & OUT_SHOW_MESSAGE) != 0;
    size_t length = strnlen(output.message, HOST_MESSAGE_SIZE);
    if (length == HOST_MESSAGE_SIZE) {
        s.misbehaving(Misbehaviour::bad_argument, "after " + command_name(command) +
                                                      ": the message buffer is not NUL-terminated");
    }
    outcome.message.assign(output.message, length);
    if (inst != nullptr && (output.out_flags & OUT_REDRAW_PANEL) != 0) {
        inst->panel_redraw_due = true;
    }

    check_after_call(s, command, inst, instance_before);
    const std::string after = "after " + command_name(command) + ": ";
    reclaim_suite_objects(s, after);
    if (inst != nullptr) take_back_values(s, *inst, outcome.edited_params);
    outcome.faults.assign(s.contract_faults.begin() + static_cast<std::ptrdiff_t>(faults_before),
                          s.contract_faults.end());
    return outcome;
}

std::vector<CallOutcome> start_effect(Host& host) {
    std::vector<CallOutcome> calls;
    calls.push_back(send_command(host, CMD_GLOBAL_INIT));
    if (calls.back().result != 0) return calls;
    calls.push_back(send_command(host, CMD_DEFINE_PARAMS));
    return calls;
}

std::vector<CallOutcome> finish_effect(Host& host) {
    Host::State& s = *host.state;
    std::vector<CallOutcome> calls;
    for (size_t i = 0; i < s.instances.size(); ++i) {
        if (s.instances[i]->alive) {
            calls.push_back(release_instance(host, static_cast<InstanceId>(i)));
        }
    }
    calls.push_back(send_command(host, CMD_GLOBAL_RELEASE));

    size_t faults_before = s.contract_faults.size();
    HostCounts c = host_counts(host);
    auto left = [&](int32_t n, const char* what) {
        if (n != 0) {
            s.misbehaving(Misbehaviour::not_released,
                          "at release: " + std::to_string(n) + " " + what + " still alive");
        }
    };
    left(c.handles, "handle(s)");
    left(c.locked, "handle lock(s)");
    left(c.string_tables, "string table(s)");
    left(c.images, "image(s)");
    left(c.suites, "suite(s)");
    left(c.draw_blocks, "drawing block(s)");
    left(c.draw_surfaces, "drawing surface(s)");
    left(c.draw_resources, "drawing resource(s)");
    left(c.draw_locked_pixels, "locked pixel map(s)");
    CallOutcome& last = calls.back();
    last.faults.insert(last.faults.end(),
                       s.contract_faults.begin() + static_cast<std::ptrdiff_t>(faults_before),
                       s.contract_faults.end());
    return calls;
}

// ---- Instances ------------------------------------------------------------------------------

InstanceId add_instance(Host& host, const LayerSetup& layer) {
    LayerSetup copy;
    assign_layer(copy, layer);
    return add_instance(host, std::move(copy));
}

InstanceId add_instance(Host& host, LayerSetup&& layer) {
    Host::State& s = *host.state;
    auto inst = std::make_unique<InstanceRecord>();
    inst->id = static_cast<InstanceId>(s.instances.size());
    inst->ref = std::make_unique<RefRecord>();
    inst->ref->host = &host;
    inst->ref->instance = inst->id;
    s.refs.insert(inst->ref.get());
    inst->layer = std::move(layer);
    rebuild_images(s, *inst);
    build_params(s, &inst->input_world, inst->params, inst->param_pointers);
    ensure_streams(*inst);
    s.instances.push_back(std::move(inst));
    return s.instances.back()->id;
}

CallOutcome init_instance(Host& host, InstanceId instance) {
    return send_command(host, CMD_INSTANCE_INIT, instance);
}

CallOutcome release_instance(Host& host, InstanceId instance) {
    Host::State& s = *host.state;
    CallOutcome outcome = send_command(host, CMD_INSTANCE_RELEASE, instance);
    InstanceRecord* inst = s.instance(instance);
    if (inst != nullptr) {
        s.free_image(inst->input);
        s.free_image(inst->output);
        inst->input = inst->output = nullptr;
        inst->views.reset();
        s.refs.erase(inst->ref.get());
        inst->alive = false;
    }
    return outcome;
}

bool instance_exists(const Host& host, InstanceId instance) {
    return host.state->instance(instance) != nullptr;
}

void set_layer(Host& host, InstanceId instance, const LayerSetup& layer) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    assign_layer(inst->layer, layer);
    rebuild_images(*host.state, *inst);
}

void set_layer(Host& host, InstanceId instance, LayerSetup&& layer) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    inst->layer = std::move(layer);
    rebuild_images(*host.state, *inst);
}

void set_downsample(Host& host, InstanceId instance, Ratio x, Ratio y) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    inst->layer.downsample_x = x;
    inst->layer.downsample_y = y;
    rebuild_images(*host.state, *inst);
}

void set_current_time(Host& host, InstanceId instance, int32_t time) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    inst->layer.current_time = time;
    refresh_animated(*inst);
}

void set_image_source(Host& host, InstanceId instance, ImageSource* source) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst != nullptr) inst->source = source;
}

ParamRecord* instance_params(Host& host, InstanceId instance) {
    InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr ? inst->params.data() : nullptr;
}

void set_param_value(Host& host, InstanceId instance, int32_t index, int32_t value) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr || index <= 0 || static_cast<size_t>(index) >= inst->params.size()) return;
    ensure_streams(*inst);
    if (!inst->streams[static_cast<size_t>(index)].keyframes.empty()) {
        // An animated parameter is keyed where the user is.
        put_keyframe(*inst, index, inst->layer.current_time, value);
        refresh_animated(*inst);
        return;
    }
    inst->params[static_cast<size_t>(index)].u.value = value;
}

Handle instance_handle(const Host& host, InstanceId instance) {
    const InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr ? inst->instance_handle : nullptr;
}

const ImageWorld& instance_input(const Host& host, InstanceId instance) {
    static const ImageWorld NONE{};
    const InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr ? inst->input_world : NONE;
}

bool panel_redraw_due(const Host& host, InstanceId instance) {
    const InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr && inst->panel_redraw_due;
}

void clear_panel_redraw(Host& host, InstanceId instance) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst != nullptr) inst->panel_redraw_due = false;
}

// ---- Rendering ------------------------------------------------------------------------------

RenderOutcome render_frame(Host& host, InstanceId instance, RgbaImage& output,
                           int32_t max_renders) {
    Host::State& s = *host.state;
    RenderOutcome outcome;
    InstanceRecord* inst = s.instance(instance);
    if (inst == nullptr) {
        outcome.result = RESULT_HOST_ERROR;
        outcome.error = "no instance " + std::to_string(instance);
        return outcome;
    }
    while (outcome.renders < max_renders) {
        if (inst->source != nullptr) {
            LayerSetup layer = inst->layer;
            std::string error;
            if (!inst->source->frame(layer.current_time, s.config.time_scale, layer.image, error)) {
                outcome.result = RESULT_HOST_ERROR;
                outcome.error =
                    "no frame at time " + std::to_string(layer.current_time) + ": " + error;
                return outcome;
            }
            set_layer(host, instance, std::move(layer));
            inst = s.instance(instance);
        }
        s.cancelled = false;
        CallOutcome call = send_command(host, CMD_RENDER, instance);
        ++outcome.renders;
        outcome.result = call.result;
        outcome.cancelled = s.cancelled;
        if (call.out_flags & OUT_REDRAW_PANEL) outcome.panel_redraw_due = true;
        bool again = (call.out_flags & OUT_RENDER_AGAIN) != 0;
        outcome.calls.push_back(std::move(call));
        if (outcome.result == RESULT_SAMPLE_TAKEN) {
            // The frame was not rendered: discard it and render the frame again.
            ++outcome.samples_taken;
            continue;
        }
        if (outcome.result != 0) return outcome;
        if (again) continue;

        // The rows are appended as they are copied: the frame is not cleared first.
        const ImageRecord& o = *inst->output;
        const size_t row = static_cast<size_t>(o.width) * 4;
        output.width = o.width;
        output.height = o.height;
        output.deep = false;
        output.pixels16 = {};
        empty_with_room(output.pixels, row * static_cast<size_t>(o.height));
        for (int32_t y = 0; y < o.height; ++y) {
            const uint8_t* from = o.pixels + static_cast<size_t>(y) * o.row_bytes;
            output.pixels.insert(output.pixels.end(), from, from + row);
        }
        return outcome;
    }
    outcome.error =
        "the render cycle did not settle after " + std::to_string(max_renders) + " renders";
    return outcome;
}

void set_progress_hook(Host& host, ProgressHook hook) {
    host.state->progress = std::move(hook);
}
void set_cancel_flag(Host& host, const std::atomic<bool>* flag) {
    host.state->cancel_flag = flag;
}
void set_cancel_after_row(Host& host, int32_t row) {
    host.state->cancel_after_row = row;
}

bool run_events(Host& host, EventSource& events, std::string& error) {
    HostEvent event;
    while (events.next(event)) {
        if (!instance_exists(host, event.instance)) {
            error = "event for unknown instance " + std::to_string(event.instance);
            return false;
        }
        switch (event.kind) {
            case HOST_EVENT_RENDER: {
                RgbaImage frame;
                RenderOutcome r = render_frame(host, event.instance, frame);
                if (!r.error.empty()) {
                    error = r.error;
                    return false;
                }
                break;
            }
            case HOST_EVENT_SET_PARAM:
                set_param_value(host, event.instance, event.index, event.value);
                break;
            case HOST_EVENT_SET_TIME:
                set_current_time(host, event.instance, event.value);
                break;
            case HOST_EVENT_CLICK:
            case HOST_EVENT_DRAW_PANEL: {
                CycleOutcome cycle =
                    event.kind == HOST_EVENT_CLICK
                        ? click_view(host, event.instance, event.view, event.point, event.path)
                        : redraw_panel(host, event.instance);
                if (!cycle.error.empty()) {
                    error = cycle.error;
                    return false;
                }
                break;
            }
            case HOST_EVENT_CURSOR: {
                UiStep step =
                    send_ui_event(host, event.instance, event.view, UI_EVENT_CURSOR, event.point);
                if (!step.error.empty()) {
                    error = step.error;
                    return false;
                }
                break;
            }
            default:
                error = "event kind " + std::to_string(event.kind) + " is not served by this host";
                return false;
        }
    }
    return true;
}

// ---- Faults and books ---------------------------------------------------------------------------

const std::vector<std::string>& fault_names() {
    static const std::vector<std::string> NAMES = {
        // The HostInput hooks and the suite service.
        "add_parameter", "report_progress", "register_custom_ui", "load_string_table", "get_string",
        "dispose_string_table", "acquire_suite", "release_suite",
        // HostUtilities.
        "sample_image8", "scale_image", "create_image", "query_image", "destroy_image",
        "alloc_handle", "lock_handle", "unlock_handle", "free_handle", "power", "format_text",
        "copy_text", "port_query", "sample_image16",
        // The drawing library's calls that can fail.
        "NewPtrClear", "NewGWorld", "Get1Resource", "LockPixels",
        // The host's suites.
        "effect_for_reference", "dispose_effect", "stream_for_param", "dispose_stream",
        "stream_value_at", "dispose_stream_value", "set_stream_value", "keyframe_count",
        "keyframe_at_time", "set_keyframe_value",
        // A UI event's point conversions.
        "view_point_to_image", "comp_point_to_layer"};
    return NAMES;
}

bool add_fault(Host& host, const Fault& fault) {
    const std::vector<std::string>& names = fault_names();
    if (fault.nth < 1 || std::find(names.begin(), names.end(), fault.call) == names.end()) {
        return false;
    }
    host.state->faults.push_back({fault, 0});
    return true;
}
void clear_faults(Host& host) {
    host.state->faults.clear();
}

HostCounts host_counts(const Host& host) {
    HostCounts c = host.state->counts;
    HdCounts now{};
    hd_get_counts(&now);
    const HdCounts& base = host.state->draw_baseline;
    c.draw_blocks = now.blocks - base.blocks;
    c.draw_surfaces = now.surfaces - base.surfaces;
    c.draw_resources = now.resources - base.resources;
    c.draw_locked_pixels = now.locked_pixels - base.locked_pixels;
    c.draw_misuse = now.misuse - base.misuse;
    return c;
}

const std::vector<LoggedCall>& call_log(const Host& host) {
    return host.state->log;
}
void clear_call_log(Host& host) {
    host.state->log.clear();
}

std::vector<std::string> call_names(const Host& host, const std::vector<std::string>& only) {
    std::vector<std::string> names;
    for (const LoggedCall& call : host.state->log) {
        if (only.empty() || std::find(only.begin(), only.end(), call.name) != only.end()) {
            names.push_back(call.name);
        }
    }
    return names;
}

const std::vector<std::string>& contract_faults(const Host& host) {
    return host.state->contract_faults;
}
const std::vector<MisbehaviourRecord>& misbehaviours(const Host& host) {
    return host.state->misbehaviours;
}

const std::vector<ParamDefinition>& param_definitions(const Host& host) {
    return host.state->definitions;
}
const std::vector<CustomUiRecord>& custom_ui_records(const Host& host) {
    return host.state->custom_ui;
}
Handle global_handle(const Host& host) {
    return host.state->global_handle;
}

}  // namespace hostsim
