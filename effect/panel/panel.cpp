// The custom control in the effect-controls panel: routing of UI events, drawing of the matte
// preview and the three eyedropper buttons, the preview blit and the cursor.
#include "panel/panel.h"

#include "panel/clicks.h"
#include "panel/write_back.h"

namespace {

constexpr int16_t BUTTON_WIDTH = 26;
constexpr int16_t BUTTON_HEIGHT = 22;
constexpr int16_t BUTTON_PITCH = 27;  // 22 high and 5 apart
constexpr int16_t BUTTON_GAP = 10;    // between the preview and the buttons
constexpr int16_t ICON_STEP = 25;     // neighbouring icons share their border column
constexpr int32_t BITMAP_V4_SIZE = 108;

static_assert(sizeof(BitmapV4Header) == BITMAP_V4_SIZE, "the GDI header is 108 bytes");

ViewContext* event_view(const UiEventInfo* event) {
    return event->context != nullptr ? *event->context : nullptr;
}

bool query_device_context(HostInput* input, const UiEventInfo* event, HDC* dc) {
    const ViewContext* view = event_view(event);
    if (view == nullptr || input->utils == nullptr || input->utils->port_query == nullptr) {
        return false;
    }
    int32_t value = 0;
    if (input->utils->port_query(input->effect_ref, view->port, PORT_QUERY_DEVICE_CONTEXT,
                                 &value) != 0) {
        return false;
    }
    // The host hands the context out as a 32-bit value; widen it without sign extension.
    *dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
    return true;
}

}  // namespace

int32_t handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                        ImageWorld* output_image, UiEventInfo* event) {
    const bool builds_state = event->kind == UI_EVENT_CLICK || event->kind == UI_EVENT_DRAW;
    if (builds_state && input->instance_handle == nullptr) {
        const int32_t result = reinit_instance(input, output);
        if (result != 0) return result;
        input->instance_handle = output->instance_handle;
    }

    switch (event->kind) {
        case UI_EVENT_CLICK:
            if (instance_state(input) != nullptr) {
                route_click(input, output, params, output_image, event);
            }
            return 0;
        case UI_EVENT_DRAW:
            // A failed write-back has already disarmed the tool and asked for a redraw; the
            // values written before the failure stay with the host.  Answering the draw with
            // that code would only make the host report an error for a redraw it cannot
            // repeat differently, so the draw itself always succeeds.
            if (instance_state(input) != nullptr) draw_panel(input, output, params, event);
            return 0;
        case UI_EVENT_CURSOR: {
            const ViewContext* view = event_view(event);
            if (view == nullptr) return 0;
            if (view->view_kind == VIEW_COMPOSITION || view->view_kind == VIEW_LAYER ||
                view->view_kind == VIEW_PANEL) {
                // Cursor events never build the state.  Without one no tool can be armed, so
                // the host's own cursor is the right answer.
                InstanceState* state = instance_state(input);
                if (state == nullptr) {
                    event->cursor = CURSOR_NONE;
                    return 0;
                }
                return set_panel_cursor(state, event);
            }
            return 0;
        }
        default:
            return 0;
    }
}

int32_t draw_panel(HostInput* input, HostOutput* output, ParamRecord** params, UiEventInfo* event) {
    InstanceState* state = instance_state(input);
    if (state == nullptr) return 0;
    HDC dc = nullptr;
    const bool have_dc = query_device_context(input, event, &dc);

    // A captured colour is applied by the first draw of any view, before the view is looked at.
    int32_t result = 0;
    if (state->sample_ready) {
        result = apply_sample(input, output, params);
        state->sample_ready = 0;
        state->selected_tool = TOOL_NONE;
    }

    const ViewContext* view = event_view(event);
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

int32_t draw_tool_buttons(UiEventInfo* event, InstanceState* state) {
    const int16_t preview_width = static_cast<int16_t>(state->source_preview.width);
    const ViewContext* view = event_view(event);
    const BitMap* destination = view != nullptr ? GetPortBitMapForCopyBits(view->port) : nullptr;
    // No surface when the picture could not be set up: the buttons are drawn without icons.
    const BitMap* icons =
        state->tool_picture != nullptr ? GetPortBitMapForCopyBits(state->tool_picture) : nullptr;

    Rect icon;
    MacSetRect(&icon, 0, 0, BUTTON_WIDTH, BUTTON_HEIGHT);
    for (int i = 0; i < 3; ++i) {
        Rect* button = &state->tool_rects[i];
        MacSetRect(button, event->frame.left, event->frame.top,
                   static_cast<int16_t>(event->frame.left + BUTTON_WIDTH),
                   static_cast<int16_t>(event->frame.top + BUTTON_HEIGHT));
        MacOffsetRect(button, static_cast<int16_t>(preview_width + BUTTON_GAP),
                      static_cast<int16_t>(BUTTON_PITCH * i));
        EraseRect(button);

        // The one-bit icons come out black on white whatever colours the port has.
        RGBColor fore;
        RGBColor back;
        GetForeColor(&fore);
        GetBackColor(&back);
        const RGBColor black = {0, 0, 0};
        const RGBColor white = {65535, 65535, 65535};
        RGBForeColor(&black);
        RGBBackColor(&white);
        if (icons != nullptr && destination != nullptr) {
            CopyBits(icons, destination, &icon, button, COPY_MODE_SOURCE, nullptr);
        }
        RGBForeColor(&fore);
        RGBBackColor(&back);
        MacFrameRect(button);
        MacOffsetRect(&icon, ICON_STEP, 0);
    }
    if (state->selected_tool >= TOOL_KEY && state->selected_tool <= TOOL_SUBTRACT) {
        MacInvertRect(&state->tool_rects[state->selected_tool]);
    }
    return 0;
}

int32_t blit_preview(HDC dc, const ImageWorld* image, const Rect* destination) {
    if (image->pixels == nullptr) return 0;  // freed by a failed initialisation
    BitmapV4Header header = {};
    header.size = BITMAP_V4_SIZE;
    header.width = image->row_bytes / 4;
    header.height = -image->height;  // rows run top-down
    header.planes = 1;
    header.bit_count = 32;
    header.compression = BI_BITFIELDS;
    // Bytes alpha, red, green, blue in memory: the pixels go to the screen as they are.
    header.red_mask = 0x0000FF00;
    header.green_mask = 0x00FF0000;
    header.blue_mask = 0xFF000000;
    header.alpha_mask = 0x000000FF;

    const int32_t width = destination->right - destination->left;
    const int32_t height = destination->bottom - destination->top;
    if (width <= 0 || height <= 0) return 0;
    // A destination smaller than the image shows its centre: one pixel inside on every side
    // leaves the frame drawn around the preview alone.
    const int32_t source_x = (image->width - width) / 2;
    const int32_t source_y = (image->height - height) / 2;
    return SetDIBitsToDevice(dc, destination->left, destination->top, static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height), source_x, source_y, 0,
                             static_cast<uint32_t>(image->height), image->pixels, &header,
                             DIB_RGB_COLORS);
}

int32_t set_panel_cursor(InstanceState* state, UiEventInfo* event) {
    event->cursor = state->sample_tool >= 0 ? CURSOR_PICKER : CURSOR_NONE;
    return 0;
}
