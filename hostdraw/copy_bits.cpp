// CopyBits: the source-copy mode without a mask, between any two ports, with nearest-neighbour
// scaling when the two rects differ in size.
#include <vector>

#include "hostdraw/draw_internal.h"

using namespace hostdraw;

extern "C" {

void HOST_CALL CopyBits(const BitMap* source, const BitMap* destination, const Rect* source_rect,
                        const Rect* destination_rect, int16_t mode, RgnHandle mask) {
    const Port* from = require_port(source, TAG_BITMAP, "CopyBits");
    Port* to = require_port(destination, TAG_BITMAP, "CopyBits");
    if (from == nullptr || to == nullptr) return;
    if (source_rect == nullptr || destination_rect == nullptr) {
        misuse("CopyBits", "null rect");
        return;
    }
    // Only the plain copy is offered; anything else would silently draw the wrong thing.
    if (mode != COPY_MODE_SOURCE || mask != nullptr) {
        misuse("CopyBits", "only mode 0 without a mask is supported");
        return;
    }
    const Box src = box_of(*source_rect);
    const Box dst = box_of(*destination_rect);
    if (src.empty() || dst.empty()) return;

    // From one bit to colour, set pixels take the current port's foreground colour and clear
    // ones its background; with no current port, black on white.
    Rgb8 fore{0, 0, 0};
    Rgb8 back{255, 255, 255};
    if (const Port* current = find_current_port(); current != nullptr) {
        fore = rgb8_of(current->fore);
        back = rgb8_of(current->back);
    }
    const bool colorize = from->depth == 1 && to->depth != 1;

    // Copying within one port reads from a snapshot, so overlapping rects see the old pixels.
    Port snapshot;
    const Port* reader = from;
    if (from == to) {
        snapshot.depth = from->depth;
        snapshot.left = from->left;
        snapshot.top = from->top;
        snapshot.width = from->width;
        snapshot.height = from->height;
        snapshot.row_bytes = from->row_bytes;
        snapshot.owned.assign(from->pixels,
                              from->pixels + static_cast<size_t>(from->row_bytes) * from->height);
        snapshot.pixels = snapshot.owned.data();
        reader = &snapshot;
    }

    const int64_t src_w = src.right - src.left;
    const int64_t src_h = src.bottom - src.top;
    const int64_t dst_w = dst.right - dst.left;
    const int64_t dst_h = dst.bottom - dst.top;
    const Box from_box = port_box(*reader);
    const Box drawn = intersect(dst, port_box(*to));
    // A destination beside the port in one direction may still overlap it in the other.
    if (drawn.empty()) return;

    // The source column of every destination column, or -1 where it falls off the source.
    std::vector<int32_t> columns(static_cast<size_t>(drawn.right - drawn.left));
    for (int32_t x = drawn.left; x < drawn.right; ++x) {
        const auto sx = static_cast<int32_t>(src.left + (x - dst.left) * src_w / dst_w);
        columns[static_cast<size_t>(x - drawn.left)] =
            sx >= from_box.left && sx < from_box.right ? sx - reader->left : -1;
    }
    for (int32_t y = drawn.top; y < drawn.bottom; ++y) {
        const auto sy = static_cast<int32_t>(src.top + (y - dst.top) * src_h / dst_h);
        if (sy < from_box.top || sy >= from_box.bottom) continue;
        const int32_t from_y = sy - reader->top;
        const int32_t to_y = y - to->top;
        for (int32_t x = drawn.left; x < drawn.right; ++x) {
            const int32_t from_x = columns[static_cast<size_t>(x - drawn.left)];
            if (from_x < 0) continue;
            const int32_t to_x = x - to->left;
            if (colorize) {
                put_color(*to, to_x, to_y, get_bit(*reader, from_x, from_y) ? fore : back);
            } else if (from->depth == 1) {
                put_bit(*to, to_x, to_y, get_bit(*reader, from_x, from_y));
            } else {
                // Colour to colour copies the three bytes; colour to one bit uses the dark rule.
                put_color(*to, to_x, to_y, get_color(*reader, from_x, from_y));
            }
        }
    }
}

}  // extern "C"
