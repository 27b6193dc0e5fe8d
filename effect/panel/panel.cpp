// The custom control in the effect-controls panel: routing of UI events, the draw event and the
// cursor.
#include "panel/panel.h"

#include "panel/clicks.h"
#include "panel/control_drawing.h"
#include "panel/write_back.h"

namespace huesift {

int32_t handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event) {
    const bool builds_state = event->kind == UI_EVENT_CLICK || event->kind == UI_EVENT_DRAW;
    if (builds_state && input->instance_handle == nullptr) {
        const int32_t result = reinit_instance(input, output);
        if (result != RESULT_OK) return result;
        input->instance_handle = output->instance_handle;
    }

    switch (event->kind) {
        case UI_EVENT_CLICK:
            if (instance_state(input) != nullptr) {
                route_click(input, output, params, output_image, event);
            }
            return RESULT_OK;
        case UI_EVENT_DRAW:
            // A failed write-back has already disarmed the tool and asked for a redraw; the
            // values written before the failure stay with the host.  Answering the draw with
            // that code would only make the host report an error for a redraw it cannot
            // repeat differently, so the draw itself always succeeds.
            if (instance_state(input) != nullptr) draw_panel(input, output, params, event);
            return RESULT_OK;
        case UI_EVENT_CURSOR: {
            const ViewContext* view = event_view(event);
            if (view == nullptr) return RESULT_OK;
            if (view->view_kind == VIEW_COMPOSITION || view->view_kind == VIEW_LAYER ||
                view->view_kind == VIEW_PANEL) {
                // Cursor events never build the state.  Without one no tool can be armed, so
                // the host's own cursor is the right answer.
                InstanceState* state = instance_state(input);
                if (state == nullptr) {
                    event->cursor = CURSOR_NONE;
                    return RESULT_OK;
                }
                return set_panel_cursor(state, event);
            }
            return RESULT_OK;
        }
        default:
            return RESULT_OK;
    }
}

int32_t draw_panel(HostInput* input, HostOutput* output, ParamRecord** params, UiEventInfo* event) {
    InstanceState* state = instance_state(input);
    if (state == nullptr) return RESULT_OK;
    const ViewContext* view = event_view(event);
    HDC dc = nullptr;
    const bool have_dc = view != nullptr && query_device_context(input, view->port, &dc);

    // A captured colour is applied by the first draw of any view, before the view is looked at.
    int32_t result = RESULT_OK;
    if (state->sample_ready) {
        result = apply_sample(input, output, params);
        state->sample_ready = 0;
        state->selected_tool = TOOL_NONE;
    }

    if (view == nullptr || view->view_kind != VIEW_PANEL ||
        event->panel_area != PANEL_AREA_CONTROL) {
        return result;
    }

    EraseRect(&event->frame);
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    draw_tool_buttons(event, state);
    state->preview_frame = state->preview_bounds;
    MacOffsetRect(&state->preview_frame, event->frame.left, event->frame.top);
    // A state whose initialisation failed has freed its preview images; the frame still shows
    // where the preview belongs.
    if (have_dc) blit_preview(dc, &state->matte_preview, &state->preview_frame);
    MacFrameRect(&state->preview_frame);
    SetGWorld(saved_port, saved_device);
    return result;
}

int32_t set_panel_cursor(InstanceState* state, UiEventInfo* event) {
    event->cursor = state->sample_tool >= 0 ? CURSOR_PICKER : CURSOR_NONE;
    return RESULT_OK;
}

}  // namespace huesift
