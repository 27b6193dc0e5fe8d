// The eyedropper buttons and the preview blit, and the view and device context they draw to.
#include "panel/control_drawing.h"

namespace huesift {

namespace {

constexpr int16_t ICON_STEP = 25;  // neighbouring icons share their border column
constexpr int32_t BITMAP_V4_SIZE = 108;
// What SetDIBitsToDevice answers when it sets no scan line, and so the blit when it has
// nothing to draw.
constexpr int32_t BLIT_NO_SCAN_LINES = 0;

static_assert(sizeof(BitmapV4Header) == BITMAP_V4_SIZE, "the GDI header is 108 bytes");

}  // namespace

ViewContext* event_view(const UiEventInfo* event) {
    return event->context != nullptr ? *event->context : nullptr;
}

bool query_port(HostInput* input, CGrafPtr port, int32_t selector, int32_t* value) {
    return input->utils != nullptr && input->utils->port_query != nullptr &&
           input->utils->port_query(input->effect_ref, port, selector, value) == RESULT_OK;
}

bool query_device_context(HostInput* input, CGrafPtr port, HDC* dc) {
    int32_t value = 0;
    if (!query_port(input, port, PORT_QUERY_DEVICE_CONTEXT, &value)) return false;
    // The host hands the context out as a 32-bit value; widen it without sign extension.
    *dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
    return true;
}

int32_t draw_tool_buttons(UiEventInfo* event, InstanceState* state) {
    const int16_t preview_width = static_cast<int16_t>(state->source_preview.width);
    const ViewContext* view = event_view(event);
    const BitMap* destination = view != nullptr ? GetPortBitMapForCopyBits(view->port) : nullptr;
    // No surface when the picture could not be set up: the buttons are drawn without icons.
    const BitMap* icons =
        state->tool_picture != nullptr ? GetPortBitMapForCopyBits(state->tool_picture) : nullptr;

    Rect icon;
    MacSetRect(&icon, 0, 0, PANEL_BUTTON_WIDTH, PANEL_BUTTON_HEIGHT);
    for (int i = 0; i < PANEL_BUTTON_COUNT; ++i) {
        Rect* button = &state->tool_rects[i];
        MacSetRect(button, event->frame.left, event->frame.top,
                   static_cast<int16_t>(event->frame.left + PANEL_BUTTON_WIDTH),
                   static_cast<int16_t>(event->frame.top + PANEL_BUTTON_HEIGHT));
        MacOffsetRect(button, static_cast<int16_t>(preview_width + PANEL_BUTTON_GAP),
                      static_cast<int16_t>(PANEL_BUTTON_PITCH * i));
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
    return RESULT_OK;
}

int32_t blit_preview(HDC dc, const ImageWorld* image, const Rect* destination) {
    if (image->pixels == nullptr) return BLIT_NO_SCAN_LINES;  // freed by a failed initialisation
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
    if (width <= 0 || height <= 0) return BLIT_NO_SCAN_LINES;
    // A destination smaller than the image shows its centre: one pixel inside on every side
    // leaves the frame drawn around the preview alone.
    const int32_t source_x = (image->width - width) / 2;
    const int32_t source_y = (image->height - height) / 2;
    return SetDIBitsToDevice(dc, destination->left, destination->top, static_cast<uint32_t>(width),
                             static_cast<uint32_t>(height), source_x, source_y, 0,
                             static_cast<uint32_t>(image->height), image->pixels, &header,
                             DIB_RGB_COLORS);
}

}  // namespace huesift
