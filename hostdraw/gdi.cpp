// SetDIBitsToDevice for our Linux host: draws a 32-bit device-independent bitmap into the
// framebuffer behind a window port's device context, as the real call does on Windows.
//
// Rows are counted the way GDI counts them, upwards from the bottom row, whichever way the
// bitmap is stored: src_y is the distance of the source rectangle's lower edge from the
// bitmap's bottom row, and scan line s is row s from the bottom.  `bits` holds the
// `scan_lines` scan lines from `start_scan` on, lowest first for a bottom-up bitmap (positive
// height) and highest first for a top-down one (negative height).  So a top-down bitmap drawn
// whole (start 0, all its lines) shows as stored, and a centred source rectangle is the same
// in both orders; an off-centre one or a partial band of a top-down bitmap lands where GDI
// puts it, not where top-left counting would.  Pixels outside the bitmap, outside the lines
// supplied or outside the framebuffer are not drawn.  Lines claimed beyond the bitmap's
// height are never read: the band is cut at the bitmap's top.
#include <algorithm>
#include <bit>
#include <cstring>

#include "hostdraw/draw_internal.h"

#if !defined(_WIN32)

namespace hostdraw {

namespace {

constexpr uint32_t BI_RGB_CODE = 0;
constexpr uint32_t DIB_PAL_COLORS_CODE = 1;

uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// One colour channel of a pixel: where its bits sit and how to widen or narrow them to 8.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    uint8_t of(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
    }
};

bool make_channel(uint32_t mask, Channel* channel) {
    if (mask == 0) return false;
    const int shift = std::countr_zero(mask);
    const uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) return false;  // the bits must be contiguous
    *channel = Channel{mask, shift, std::popcount(mask)};
    return true;
}

struct DibFormat {
    int64_t width = 0;
    int64_t height = 0;  // rows
    bool top_down = false;
    Channel red, green, blue;
};

// Reads the header: version 1 (40 bytes, masks after it for bit fields) up to version 5.
const char* parse_header(const void* header, DibFormat* format) {
    const auto* h = static_cast<const uint8_t*>(header);
    const uint32_t size = load32(h);
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) {
        return "bitmap header of unknown size";
    }
    const auto width = static_cast<int32_t>(load32(h + 4));
    const auto height = static_cast<int32_t>(load32(h + 8));
    const auto planes = static_cast<uint16_t>(h[12] | h[13] << 8);
    const auto bit_count = static_cast<uint16_t>(h[14] | h[15] << 8);
    const uint32_t compression = load32(h + 16);
    if (width <= 0 || height == 0) return "bad bitmap size";
    if (planes != 1 || bit_count != 32) return "only 32-bit bitmaps are supported";
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    if (compression == BI_BITFIELDS) {
        // In every header version the three masks follow the first 40 bytes.
        for (int i = 0; i < 3; ++i) masks[i] = load32(h + 40 + 4 * i);
    } else if (compression != BI_RGB_CODE) {
        return "unsupported compression";
    }
    if (!make_channel(masks[0], &format->red) || !make_channel(masks[1], &format->green) ||
        !make_channel(masks[2], &format->blue)) {
        return "bad colour masks";
    }
    if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0) {
        return "overlapping colour masks";
    }
    format->width = width;
    format->top_down = height < 0;
    format->height = height < 0 ? -int64_t{height} : int64_t{height};
    return nullptr;
}

}  // namespace

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

int GDI_CALL SetDIBitsToDevice(HDC dc, int x_dest, int y_dest, uint32_t width, uint32_t height,
                               int x_src, int y_src, uint32_t start_scan, uint32_t scan_lines,
                               const void* bits, const void* header, uint32_t color_use) {
    const auto dc_value = reinterpret_cast<uintptr_t>(dc);
    const State& s = state();
    // Device contexts travel as 32-bit values; anything wider is not one of ours.
    const auto known = static_cast<uint64_t>(dc_value) <= UINT32_MAX
                           ? s.device_contexts.find(static_cast<uint32_t>(dc_value))
                           : s.device_contexts.end();
    if (known == s.device_contexts.end()) {
        misuse("SetDIBitsToDevice", "unknown device context");
        return 0;
    }
    Port& port = *s.ports.at(known->second);
    if (bits == nullptr || header == nullptr) {
        misuse("SetDIBitsToDevice", "null bits or header");
        return 0;
    }
    if (color_use != DIB_RGB_COLORS && color_use != DIB_PAL_COLORS_CODE) {
        misuse("SetDIBitsToDevice", "bad colour use");
        return 0;
    }
    DibFormat dib;
    if (const char* problem = parse_header(header, &dib); problem != nullptr) {
        misuse("SetDIBitsToDevice", problem);
        return 0;
    }
    if (width == 0 || height == 0 || scan_lines == 0 || start_scan >= dib.height) return 0;
    // The scan lines supplied that lie inside the bitmap: what the call reports as set.
    const int64_t band = std::min<int64_t>(scan_lines, dib.height - start_scan);
    const int64_t stride = dib.width * 4;
    const auto* rows = static_cast<const uint8_t*>(bits);

    // Destination columns that land on the framebuffer and come from inside the bitmap.
    const int64_t col_first = std::max<int64_t>({0, -int64_t{x_dest}, -int64_t{x_src}});
    const int64_t col_end = std::min<int64_t>(
        {int64_t{width}, port.width - int64_t{x_dest}, dib.width - int64_t{x_src}});
    const int64_t row_first = std::max<int64_t>(0, -int64_t{y_dest});
    const int64_t row_end = std::min<int64_t>(int64_t{height}, port.height - int64_t{y_dest});
    for (int64_t i = row_first; i < row_end; ++i) {
        // Row i of the destination, counted from its top, shows this scan line.
        const int64_t scan = int64_t{y_src} + int64_t{height} - 1 - i;
        if (scan < int64_t{start_scan} || scan >= int64_t{start_scan} + band) continue;
        const int64_t stored = dib.top_down ? start_scan + band - 1 - scan : scan - start_scan;
        const uint8_t* line = rows + stored * stride;
        for (int64_t j = col_first; j < col_end; ++j) {
            const uint32_t pixel = load32(line + (x_src + j) * 4);
            put_color(port, static_cast<int32_t>(x_dest + j), static_cast<int32_t>(y_dest + i),
                      Rgb8{dib.red.of(pixel), dib.green.of(pixel), dib.blue.of(pixel)});
        }
    }
    return static_cast<int>(band);
}

}  // extern "C"

#endif
