// Instances (their layer, images, parameters and views) and the render cycle that a front end
// drives, frame by frame or from a list of events.
#include <algorithm>
#include <cstring>

#include "hostsim/host_state.h"

namespace hostsim {

namespace {

// Kinds other than slider and popup keep the record just as the definition holds it. A popup's
// `choices` points into the definition's own string, so the parameter can be read only while that
// definition stays in place unchanged.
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

}  // namespace

// The parameter array of a call: index 0 the layer, then the received definitions at their
// defaults; never fewer than PARAM_COUNT records so a module reading its own indices stays
// inside the array.
void build_params(const Host::State& s, const ImageWorld* layer, std::vector<ParamRecord>& params,
                  std::vector<ParamRecord*>& pointers) {
    // Three definitions give max(10, 4) = 10 records, the last six zeroed; twelve give 13.
    constexpr size_t MINIMUM = 10;
    // Every record is replaced, so values set earlier are lost and pointers into the old array
    // must not be used again.
    params.assign(std::max(MINIMUM, s.definitions.size() + 1), ParamRecord{});
    params[0].kind = PARAM_KIND_LAYER;
    if (layer != nullptr) params[0].u.layer = *layer;
    for (size_t i = 0; i < s.definitions.size(); ++i) {
        params[i + 1] = param_from_definition(s.definitions[i]);
    }
    pointers.clear();
    // The addresses are taken only once `params` has its final size; growing it afterwards would
    // leave them dangling. The closing null makes 11 pointers for 10 records.
    for (ParamRecord& p : params) pointers.push_back(&p);
    pointers.push_back(nullptr);
}

// The world borrows the record's pixels and copies its sizes, so it has to be made again whenever
// the record changes. `host_data` carries the address of the record itself.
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

namespace {

// A view over the image's own vector, good until that vector is resized or moved. Rows are packed:
// a width of 100 gives 400 row bytes at 8 bits, 800 when deep. `host_data` stays null because no
// ImageRecord stands behind it.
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
    // Without this test, the move below would empty `from.image` before it is copied.
    if (&to == &from) return;
    RgbaImage image = std::move(to.image);  // its room is used again
    copy_image(from.image, image);
    to = LayerSetup{std::move(image), from.downsample_x, from.downsample_y, from.current_time};
}

}  // namespace

// Makes the instance's input (the layer at the downsample) and output images afresh, in the
// memory of the ones before when their size stays.
void rebuild_images(Host::State& s, InstanceRecord& inst) {
    RgbaImage& layer = inst.layer.image;
    bool deep = layer.deep;
    // An empty layer counts as 1 by 1, so the module still gets an image. A width of 101 at 1/2
    // gives ceil(50.5) = 51.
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
    // The output is 8-bit even for a deep layer; render_frame relies on that when it copies four
    // bytes a pixel.
    inst.output =
        s.new_image(w, h, false, false, inst.id, PixelFill::cleared_when_handed, inst.output);
    // The worlds hold copies of the pixel pointers, so they are refreshed before area_scale writes
    // through `input_world`.
    inst.input_world = world_of(*inst.input);
    inst.output_world = world_of(*inst.output);
    if (scaled) area_scale(source, inst.input_world);
    // Parameter 0 holds its own copy of the input world and would otherwise keep the former
    // pixels. In add_instance the array is still empty here, and build_params fills it afterwards.
    if (!inst.params.empty()) inst.params[0].u.layer = inst.input_world;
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
    // The id is the index the record is about to take: with two records present, the new one is 2.
    // Nothing else may be added to `instances` before the push_back below.
    inst->id = static_cast<InstanceId>(s.instances.size());
    inst->ref = std::make_unique<RefRecord>();
    inst->ref->host = &host;
    inst->ref->instance = inst->id;
    // The ref is registered by address; release_instance takes the same address out again.
    s.refs.insert(inst->ref.get());
    inst->layer = std::move(layer);
    // The images come first, since build_params copies the finished `input_world` into parameter
    // 0.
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
    // The command goes out while the images and the ref still exist, so the module can use them
    // during its own release. The host retires the instance afterwards whatever result came back.
    CallOutcome outcome = send_command(host, CMD_INSTANCE_RELEASE, instance);
    InstanceRecord* inst = s.instance(instance);
    if (inst != nullptr) {
        s.free_image(inst->input);
        s.free_image(inst->output);
        inst->input = inst->output = nullptr;
        inst->views.reset();
        s.refs.erase(inst->ref.get());
        // The record stays in `instances`, so the ids of the other instances do not shift.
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
    refit_views(*inst);
}

void set_layer(Host& host, InstanceId instance, LayerSetup&& layer) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    inst->layer = std::move(layer);
    rebuild_images(*host.state, *inst);
    refit_views(*inst);
}

void set_downsample(Host& host, InstanceId instance, Ratio x, Ratio y) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    // The layer is kept at full resolution and the input is scaled from it each time, so going to
    // 1/4 and back to 1/1 loses no detail.
    inst->layer.downsample_x = x;
    inst->layer.downsample_y = y;
    rebuild_images(*host.state, *inst);
}

void set_current_time(Host& host, InstanceId instance, int32_t time) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return;
    // The images are not rebuilt here. With an image source, the next render_frame fetches the
    // frame for the new time.
    inst->layer.current_time = time;
    refresh_animated(*inst);
}

void set_image_source(Host& host, InstanceId instance, ImageSource* source) {
    InstanceRecord* inst = host.state->instance(instance);
    // Only the pointer is kept, so the source must outlive the renders that use it. Null makes
    // render_frame use the layer as last set.
    if (inst != nullptr) inst->source = source;
}

ParamRecord* instance_params(Host& host, InstanceId instance) {
    InstanceRecord* inst = host.state->instance(instance);
    // A write through this pointer goes straight to the record and makes no keyframe, unlike
    // set_param_value.
    return inst != nullptr ? inst->params.data() : nullptr;
}

void set_param_value(Host& host, InstanceId instance, int32_t index, int32_t value) {
    InstanceRecord* inst = host.state->instance(instance);
    // Index 0 is the layer and cannot be set as a value; with ten records, 1 to 9 are accepted.
    // Anything else is ignored silently.
    if (inst == nullptr || index <= 0 || static_cast<size_t>(index) >= inst->params.size()) return;
    // The streams must be in place before they are indexed by parameter below.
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
    // Static, so that the reference returned for an unknown instance stays valid after the call.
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
            // The source works on a copy, so a frame that cannot be had leaves the instance's
            // layer as it was.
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
        // Cleared before each call, so `outcome.cancelled` speaks of the last render alone.
        s.cancelled = false;
        CallOutcome call = send_command(host, CMD_RENDER, instance);
        ++outcome.renders;
        outcome.result = call.result;
        outcome.cancelled = s.cancelled;
        // Once set, this stays set for the whole cycle, even if a later render does not ask again.
        if (call.out_flags & OUT_REDRAW_PANEL) outcome.panel_redraw_due = true;
        // Read before `call` is moved into the list on the next line.
        bool again = (call.out_flags & OUT_RENDER_AGAIN) != 0;
        outcome.calls.push_back(std::move(call));
        // Tested ahead of the general failure check, which would otherwise end the cycle on this
        // nonzero code.
        if (outcome.result == RESULT_SAMPLE_TAKEN) {
            // The frame was not rendered: discard it and render the frame again.
            ++outcome.samples_taken;
            continue;
        }
        // A failure reported by the module ends the cycle with `error` still empty and `output`
        // untouched; the caller has to look at `result` too.
        if (outcome.result != 0) return outcome;
        if (again) continue;

        // The rows are appended as they are copied: the frame is not cleared first.
        const ImageRecord& o = *inst->output;
        // Counts the pixels only. The source steps by `row_bytes`, which may be wider, so any
        // padding is left out of the packed output.
        const size_t row = static_cast<size_t>(o.width) * 4;
        output.width = o.width;
        output.height = o.height;
        output.deep = false;
        output.pixels16 = {};
        // A caller that passes the same image for each frame keeps its buffer as long as the size
        // does not grow.
        empty_with_room(output.pixels, row * static_cast<size_t>(o.height));
        for (int32_t y = 0; y < o.height; ++y) {
            const uint8_t* from = o.pixels + static_cast<size_t>(y) * o.row_bytes;
            output.pixels.insert(output.pixels.end(), from, from + row);
        }
        return outcome;
    }
    // Reached when each allowed render asked for another. `result` is then that of the last call,
    // or 0 if `max_renders` allowed none, so `error` is what tells this from success.
    outcome.error =
        "the render cycle did not settle after " + std::to_string(max_renders) + " renders";
    return outcome;
}

void set_progress_hook(Host& host, ProgressHook hook) {
    host.state->progress = std::move(hook);
}
void set_cancel_flag(Host& host, const std::atomic<bool>* flag) {
    // The flag is held by pointer and must outlive its use; null detaches it.
    host.state->cancel_flag = flag;
}
void set_cancel_after_row(Host& host, int32_t row) {
    host.state->cancel_after_row = row;
}
void set_sample_answer(Host& host, const uint8_t* pixel) {
    // Null only turns the answer off. Otherwise the bytes are copied, so the caller's buffer may
    // go after the call.
    host.state->sample_answer_set = pixel != nullptr;
    if (pixel) std::memcpy(host.state->sample_answer, pixel, sizeof host.state->sample_answer);
}

bool run_events(Host& host, EventSource& events, std::string& error) {
    HostEvent event;
    while (events.next(event)) {
        // Checked for every event, because the setters below ignore an unknown instance without a
        // word.
        if (!instance_exists(host, event.instance)) {
            error = "event for unknown instance " + std::to_string(event.instance);
            return false;
        }
        switch (event.kind) {
            case HOST_EVENT_RENDER: {
                // The pixels are dropped after the event; what lasts is the effect of the calls on
                // the module and the instance.
                RgbaImage frame;
                RenderOutcome r = render_frame(host, event.instance, frame);
                // Only a cycle that gave up stops the run. A nonzero result from the module leaves
                // `error` empty, and the next event follows.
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
                // Both kinds yield a CycleOutcome, so they share one error check.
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

}  // namespace hostsim
