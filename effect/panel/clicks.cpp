// Clicks: arming and disarming the eyedroppers from their buttons, a pick in the composition
// or layer window (recorded for the next render), and a drag over the preview that edits the
// ranges live.
#include "panel/clicks.h"

#include "keying/matte.h"
#include "keying/range_table.h"
#include "panel/control_drawing.h"
#include "panel/range_rules.h"

namespace huesift {

namespace {

// The mouse comes back as one 32-bit Point word: v in the low half, h in the high half.
bool query_mouse(HostInput* input, CGrafPtr port, Point* mouse) {
    int32_t value = 0;
    if (!query_port(input, port, PORT_QUERY_MOUSE, &value)) return false;
    const uint32_t word = static_cast<uint32_t>(value);
    mouse->v = static_cast<int16_t>(word & 0xFFFFu);
    mouse->h = static_cast<int16_t>(word >> 16);
    return true;
}

bool is_tool(int32_t tool) {
    return tool >= TOOL_KEY && tool <= TOOL_SUBTRACT;
}

bool preview_present(const InstanceState* state) {
    return state->source_preview.pixels != nullptr && state->matte_preview.pixels != nullptr;
}

}  // namespace

int32_t route_click(HostInput* input, HostOutput* output, ParamRecord** params,
                    ImageWorld* output_image, UiEventInfo* event) {
    const ViewContext* view = event_view(event);
    if (view == nullptr) return RESULT_OK;
    switch (view->view_kind) {
        case VIEW_PANEL:
            if (event->panel_area != PANEL_AREA_CONTROL) break;
            if (click_tool_buttons(input, output, params, output_image, event) ||
                drag_in_preview(input, output, params, output_image, event)) {
                event->result_flags |= EVENT_HANDLED;
            }
            break;
        case VIEW_COMPOSITION:
        case VIEW_LAYER:
            if (click_in_view(event, input, output)) event->result_flags |= EVENT_HANDLED;
            break;
        default:
            break;
    }
    return RESULT_OK;
}

bool click_tool_buttons(HostInput* input, HostOutput*, ParamRecord**, ImageWorld*,
                        UiEventInfo* event) {
    InstanceState* state = instance_state(input);
    if (state == nullptr) return false;
    int hit = -1;
    for (int i = 0; i < PANEL_BUTTON_COUNT && hit < 0; ++i) {
        if (MacPtInRect(event->click_point, &state->tool_rects[i])) hit = i;
    }
    if (hit < 0) return false;

    if (hit == state->selected_tool) {
        // The armed tool clicked again: disarm it, and drop a pick not yet answered.
        state->selected_tool = TOOL_NONE;
        state->sample_tool = TOOL_NONE;
        state->sample_requested = 0;
        draw_tool_buttons(event, state);
        return true;
    }
    if (is_tool(state->selected_tool)) MacInvertRect(&state->tool_rects[state->selected_tool]);
    MacInvertRect(&state->tool_rects[hit]);
    state->selected_tool = hit;
    state->sample_tool = hit;
    state->sample_requested = 0;
    return true;
}

bool click_in_view(UiEventInfo* event, HostInput* input, HostOutput* output) {
    InstanceState* state = instance_state(input);
    const ViewContext* view = event_view(event);
    if (state == nullptr || view == nullptr) return false;
    if (state->sample_tool == TOOL_NONE) return false;  // the click stays the host's

    // Whole window pixels in 16.16, x first, converted in place to the layer's coordinates.
    int32_t point[2] = {event->click_point.h * 65536, event->click_point.v * 65536};
    // A point the host could not convert is no place to sample: leave the click to the host
    // and keep whatever request was there.
    if (event->view_point_to_image == nullptr ||
        event->view_point_to_image(event->callback_ref, event->context, point) != RESULT_OK) {
        return false;
    }
    if (view->view_kind == VIEW_COMPOSITION) {
        if (event->comp_point_to_layer == nullptr ||
            event->comp_point_to_layer(event->callback_ref, event->context, input->current_time,
                                       input->time_scale, point) != RESULT_OK) {
            return false;
        }
    }
    state->sample_x = point[0];
    state->sample_y = point[1];
    state->sample_requested = 1;
    state->sample_ready = 0;  // a colour captured earlier and not applied yet is dropped
    output->out_flags |= OUT_RENDER_AGAIN;
    return true;
}

bool drag_in_preview(HostInput* input, HostOutput*, ParamRecord** params, ImageWorld*,
                     UiEventInfo* event) {
    InstanceState* state = instance_state(input);
    const ViewContext* view = event_view(event);
    if (state == nullptr || view == nullptr) return false;
    HDC dc = nullptr;
    const bool have_dc = query_device_context(input, view->port, &dc);
    chroma_fuzz_divisor = chroma_divisor_for(param_value(params, PARAM_COLOR_SPACE));

    ToolRoutine routine = nullptr;
    switch (state->selected_tool) {
        case TOOL_KEY:
            routine = apply_key_tool;
            break;
        case TOOL_ADD:
            routine = apply_add_tool;
            break;
        case TOOL_SUBTRACT:
            routine = apply_subtract_tool;
            break;
        default:
            return false;
    }

    state->preview_frame = state->preview_bounds;
    MacOffsetRect(&state->preview_frame, event->frame.left, event->frame.top);

    bool sampled = false;
    Point remembered = {};
    // A mouse the host cannot report ends the drag as a release would.
    bool tracking = query_mouse(input, view->port, &remembered);
    // One pixel off, so that the first poll normally counts as a move.
    remembered.h = static_cast<int16_t>(remembered.h + 1);
    // A state whose initialisation failed has no preview images: the press is still the
    // drag's until release, but there is nothing to sample or redraw.
    const bool can_sample = preview_present(state);
    while (tracking && StillDown()) {
        Point mouse;
        if (!query_mouse(input, view->port, &mouse)) break;
        const bool moved = mouse.h != remembered.h || mouse.v != remembered.v;
        remembered = mouse;
        if (!moved || !can_sample || !MacPtInRect(mouse, &state->preview_frame)) continue;

        sampled = true;
        uint8_t pixel[4] = {0, 0, 0, 0};
        const Point at = {static_cast<int16_t>(mouse.v - event->frame.top),
                          static_cast<int16_t>(mouse.h - event->frame.left)};
        if (sample_source_preview(at, &state->source_preview, input, pixel) != RESULT_OK) break;
        routine(input, params, pixel);

        RangeTable tables[3];
        build_range_tables(params, tables[0], tables[1], tables[2]);
        compute_preview_matte(input, tables[0], tables[1], tables[2]);
        if (have_dc) {
            // Only the interior: the outline drawn around the preview stays.
            MacInsetRect(&state->preview_frame, 1, 1);
            blit_preview(dc, &state->matte_preview, &state->preview_frame);
            MacInsetRect(&state->preview_frame, -1, -1);
        }
    }

    state->selected_tool = TOOL_NONE;
    state->sample_tool = TOOL_NONE;
    state->sample_requested = 0;
    draw_tool_buttons(event, state);
    return sampled;
}

int32_t sample_source_preview(Point point, const ImageWorld* image, HostInput* input,
                              uint8_t* pixel) {
    if (input->utils == nullptr || input->utils->sample_image8 == nullptr) {
        return RESULT_SERVICE_MISSING;
    }
    SampleParams request = {};
    request.source = image;
    // Whole preview pixels, no half-pixel offset.
    return input->utils->sample_image8(input->effect_ref, point.h * 65536, point.v * 65536,
                                       &request, pixel);
}

}  // namespace huesift
