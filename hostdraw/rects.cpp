// Rectangle arithmetic and the rectangle drawing calls on the current port.
#include "hostdraw/draw_internal.h"

namespace hostdraw {

namespace {

// int16 arithmetic wraps as the 16-bit fields do.
int16_t add16(int16_t a, int32_t b) {
    return static_cast<int16_t>(a + b);
}

// The part of `rect` that lies on the current port, in buffer coordinates; null port (misuse
// counted) when there is none.
Port* clipped_target(const Rect* rect, const char* call, Box* clipped) {
    if (rect == nullptr) {
        misuse(call, "null rect");
        return nullptr;
    }
    Port* port = require_current_port(call);
    if (port == nullptr) return nullptr;
    const Box on_port = intersect(box_of(*rect), port_box(*port));
    *clipped = Box{on_port.top - port->top, on_port.left - port->left, on_port.bottom - port->top,
                   on_port.right - port->left};
    return port;
}

void fill_box(Port& port, const Box& box, const Rgb8& color) {
    for (int32_t y = box.top; y < box.bottom; ++y) {
        for (int32_t x = box.left; x < box.right; ++x) put_color(port, x, y, color);
    }
}

}  // namespace

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

void HOST_CALL MacSetRect(Rect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (rect == nullptr) {
        misuse("MacSetRect", "null rect");
        return;
    }
    rect->top = top;
    rect->left = left;
    rect->bottom = bottom;
    rect->right = right;
}

void HOST_CALL MacOffsetRect(Rect* rect, int16_t dh, int16_t dv) {
    if (rect == nullptr) {
        misuse("MacOffsetRect", "null rect");
        return;
    }
    rect->left = add16(rect->left, dh);
    rect->right = add16(rect->right, dh);
    rect->top = add16(rect->top, dv);
    rect->bottom = add16(rect->bottom, dv);
}

// Plain arithmetic, also when the rect turns inside out: an inset undone by the opposite
// inset must give back the rect the caller started from, however narrow.
void HOST_CALL MacInsetRect(Rect* rect, int16_t dh, int16_t dv) {
    if (rect == nullptr) {
        misuse("MacInsetRect", "null rect");
        return;
    }
    rect->left = add16(rect->left, dh);
    rect->right = add16(rect->right, -dh);
    rect->top = add16(rect->top, dv);
    rect->bottom = add16(rect->bottom, -dv);
}

Boolean HOST_CALL MacPtInRect(Point point, const Rect* rect) {
    if (rect == nullptr) {
        misuse("MacPtInRect", "null rect");
        return 0;
    }
    return point.v >= rect->top && point.v < rect->bottom && point.h >= rect->left &&
                   point.h < rect->right
               ? 1
               : 0;
}

void HOST_CALL EraseRect(const Rect* rect) {
    Box box;
    Port* port = clipped_target(rect, "EraseRect", &box);
    if (port != nullptr) fill_box(*port, box, rgb8_of(port->back));
}

void HOST_CALL MacFrameRect(const Rect* rect) {
    Box box;
    Port* port = clipped_target(rect, "MacFrameRect", &box);
    if (port == nullptr || rect->bottom <= rect->top || rect->right <= rect->left) return;
    // The outline's four sides in buffer coordinates, each clipped to the port on its own.
    const Box frame{rect->top - port->top, rect->left - port->left, rect->bottom - port->top,
                    rect->right - port->left};
    const Box sides[4] = {
        {frame.top, frame.left, frame.top + 1, frame.right},
        {frame.bottom - 1, frame.left, frame.bottom, frame.right},
        {frame.top, frame.left, frame.bottom, frame.left + 1},
        {frame.top, frame.right - 1, frame.bottom, frame.right},
    };
    const Rgb8 color = rgb8_of(port->fore);
    for (const Box& side : sides) fill_box(*port, intersect(side, box), color);
}

void HOST_CALL MacInvertRect(const Rect* rect) {
    Box box;
    Port* port = clipped_target(rect, "MacInvertRect", &box);
    if (port == nullptr) return;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        for (int32_t x = box.left; x < box.right; ++x) {
            if (port->depth == 1) {
                put_bit(*port, x, y, !get_bit(*port, x, y));
            } else {
                uint8_t* p = pixel32(*port, x, y);
                p[0] = static_cast<uint8_t>(~p[0]);
                p[1] = static_cast<uint8_t>(~p[1]);
                p[2] = static_cast<uint8_t>(~p[2]);
            }
        }
    }
}

}  // extern "C"
