// The eyedroppers as a user works them, through the host's panel, views and mouse: a pick
// clicks the tool's button and then the layer (or composition) window and lets the host's
// cycle take, apply and render the sample; a drag arms the tool and drags over the panel's
// preview. Each leaves records for the report.
#pragma once

#include <cstdint>

#include "effect_run.h"
#include "hostsim/hostsim.h"

namespace huesift_cli {

// Width and height of the panel's matte preview for a layer of `width` x `height`: the
// largest size within 180 x 135 with the layer's aspect ratio, never larger than the layer
// (the effect's own rule; the buttons sit right of the preview).
void preview_size(int32_t width, int32_t height, int32_t& preview_width, int32_t& preview_height);

// The window point at the middle of eyedropper button `tool` of a control at `frame`.
Point tool_button_point(const Rect& frame, int32_t preview_width, int32_t tool);

struct EyedropperContext {
    hostsim::Host& host;
    hostsim::InstanceId instance;
    int32_t layer_width;  // full resolution
    int32_t layer_height;
    double ratio_x;  // the downsample factors
    double ratio_y;
    bool comp_view;
    KeyResult& result;
};

// Adds the calls of a host cycle to the report; throws a CliError when one failed.
void take_cycle(KeyResult& result, const hostsim::CycleOutcome& cycle, const std::string& what);

// Throws a CliError when the host cannot serve the action or the module fails it.
void run_pick(EyedropperContext& context, const Pick& pick);
void run_drag(EyedropperContext& context, const Drag& drag);

}  // namespace huesift_cli
