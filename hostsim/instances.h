// Effect instances (layer, downsample, time, parameters) and the render cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/image.h"

namespace hostsim {

// ---- Instances ------------------------------------------------------------------------------
struct LayerSetup {
    RgbaImage image;  // the layer at full resolution
    Ratio downsample_x = {1, 1};
    Ratio downsample_y = {1, 1};
    int32_t current_time = 0;
};

// Makes an instance whose parameters start at the received definitions' defaults.  Sends
// nothing: CMD_INSTANCE_INIT is the caller's (see init_instance).  Commands for instance
// state (init, render, UI events) need an instance: without one the module gets no layer and
// no output image.
InstanceId add_instance(Host& host, const LayerSetup& layer);
// The same, taking over the layer's frame instead of copying it.
InstanceId add_instance(Host& host, LayerSetup&& layer);
// CMD_INSTANCE_INIT for an instance made with add_instance.
CallOutcome init_instance(Host& host, InstanceId instance);
// CMD_INSTANCE_RELEASE; the host then retires the instance (its images go, its id is dead).
CallOutcome release_instance(Host& host, InstanceId instance);
bool instance_exists(const Host& host, InstanceId instance);

// Changes the layer (a new size, a new frame or new downsample factors).
void set_layer(Host& host, InstanceId instance, const LayerSetup& layer);
void set_layer(Host& host, InstanceId instance, LayerSetup&& layer);
void set_downsample(Host& host, InstanceId instance, Ratio x, Ratio y);
void set_current_time(Host& host, InstanceId instance, int32_t time);
void set_image_source(Host& host, InstanceId instance, ImageSource* source);

// The instance's ten parameters as the next call will get them (index 0 the input layer).
ParamRecord* instance_params(Host& host, InstanceId instance);
void set_param_value(Host& host, InstanceId instance, int32_t index, int32_t value);
Handle instance_handle(const Host& host, InstanceId instance);
// The input image the module sees: the layer, scaled by the downsample factors.
const ImageWorld& instance_input(const Host& host, InstanceId instance);
bool panel_redraw_due(const Host& host, InstanceId instance);
void clear_panel_redraw(Host& host, InstanceId instance);

// ---- Rendering ------------------------------------------------------------------------------
struct RenderOutcome {
    int32_t result = 0;         // of the last render of the cycle
    int32_t renders = 0;        // CMD_RENDER calls made
    int32_t samples_taken = 0;  // frames discarded because the module answered 517
    bool panel_redraw_due = false;
    bool cancelled = false;  // report_progress stopped the render
    std::vector<CallOutcome> calls;
    std::string error;  // why the cycle gave up ("" on success)
};

// The render cycle: renders the instance's current frame into `output` (8-bit, the size of the
// downsampled input).  A 517 answer discards that frame; the host acts on the out flags and
// renders again; so does OUT_RENDER_AGAIN.  At most `max_renders` calls are made.  `output` is
// written only when the last render succeeded.
RenderOutcome render_frame(Host& host, InstanceId instance, RgbaImage& output,
                           int32_t max_renders = 8);

// Progress and cancelling.  The hook sees every report_progress(row, rows); a nonzero answer
// stops the render with that code.  The flag (for a signal handler) and `cancel_after_row`
// stop it with RESULT_CANCELLED.
constexpr int32_t RESULT_CANCELLED = 8;
typedef std::function<int32_t(int32_t row, int32_t rows)> ProgressHook;
void set_progress_hook(Host& host, ProgressHook hook);
void set_cancel_flag(Host& host, const std::atomic<bool>* flag);
void set_cancel_after_row(Host& host, int32_t row);  // -1: never

// While set (four bytes alpha, red, green, blue; null to clear), sample_image8 answers that
// pixel for every request it would otherwise serve from the image: a front end that knows the
// colour it wants sampled (a screen colour typed in) lets the module take it through its own
// sampling path.
void set_sample_answer(Host& host, const uint8_t* pixel);

// Runs a front end's events until the source runs dry.  Returns false with `error` set when an
// event cannot be served.
bool run_events(Host& host, EventSource& events, std::string& error);

}  // namespace hostsim
