// DrawPicture for the pictures our modules carry: a small header naming the picture and its
// frame, then a device-independent bitmap of 24-bit pixels.
//
// Layout, little-endian: int16 3; the name, NUL-terminated; int16 1; the frame as int16 top,
// left, bottom, right; a 40-byte bitmap info header; the rows, blue, green, red, each padded
// to a multiple of 4 bytes, bottom row first (a negative height stores them top row first).
// The bitmap fills the frame, and the frame is mapped onto the destination rect, so the
// bitmap is scaled to the destination by nearest neighbour.
#include <cstring>

#include "hostdraw/draw_internal.h"

namespace hostdraw {

namespace {

constexpr int16_t PICTURE_VERSION = 3;
constexpr int16_t PICTURE_BITMAP_COUNT = 1;
constexpr uint32_t BITMAP_INFO_SIZE = 40;
constexpr uint32_t MAX_PALETTE_ENTRIES = 256;

// Reads little-endian fields without ever passing the end of the data.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool take(size_t count, const uint8_t** out) {
        if (count > size - at) return false;
        *out = data + at;
        at += count;
        return true;
    }
    bool u16(uint16_t* out) {
        const uint8_t* p = nullptr;
        if (!take(2, &p)) return false;
        *out = static_cast<uint16_t>(p[0] | p[1] << 8);
        return true;
    }
    bool i16(int16_t* out) {
        uint16_t v = 0;
        if (!u16(&v)) return false;
        *out = static_cast<int16_t>(v);
        return true;
    }
    bool u32(uint32_t* out) {
        const uint8_t* p = nullptr;
        if (!take(4, &p)) return false;
        *out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return true;
    }
    bool i32(int32_t* out) {
        uint32_t v = 0;
        if (!u32(&v)) return false;
        *out = static_cast<int32_t>(v);
        return true;
    }
};

struct PictureBitmap {
    int32_t width = 0;
    int32_t height = 0;  // rows
    bool bottom_up = true;
    size_t row_bytes = 0;
    const uint8_t* rows = nullptr;
};

// Checks the whole picture before anything is drawn; the text names the first problem.
const char* parse_picture(const uint8_t* data, size_t size, PictureBitmap* bitmap) {
    Reader in{data, size};
    int16_t version = 0;
    if (!in.i16(&version) || version != PICTURE_VERSION) return "not a picture (bad version)";
    const void* nul = std::memchr(data + in.at, 0, size - in.at);
    if (nul == nullptr) return "picture name not terminated";
    in.at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) + 1;
    int16_t count = 0;
    if (!in.i16(&count) || count != PICTURE_BITMAP_COUNT) return "picture truncated or bad count";
    int16_t frame[4] = {};
    for (int16_t& v : frame) {
        if (!in.i16(&v)) return "picture frame truncated";
    }
    if (frame[2] <= frame[0] || frame[3] <= frame[1]) return "empty picture frame";

    uint32_t info_size = 0, compression = 0, image_size = 0, palette = 0, important = 0;
    int32_t width = 0, height = 0, x_ppm = 0, y_ppm = 0;
    uint16_t planes = 0, bits = 0;
    if (!in.u32(&info_size) || !in.i32(&width) || !in.i32(&height) || !in.u16(&planes) ||
        !in.u16(&bits) || !in.u32(&compression) || !in.u32(&image_size) || !in.i32(&x_ppm) ||
        !in.i32(&y_ppm) || !in.u32(&palette) || !in.u32(&important)) {
        return "bitmap header truncated";
    }
    if (info_size != BITMAP_INFO_SIZE) return "bitmap header of unknown size";
    if (width <= 0 || height == 0 || height == INT32_MIN) return "bad bitmap size";
    if (planes != 1 || bits != 24 || compression != 0) return "bitmap not plain 24-bit";
    // A 24-bit bitmap needs no palette; one that is present anyway is skipped.
    const uint8_t* skipped = nullptr;
    if (palette > MAX_PALETTE_ENTRIES || !in.take(size_t{palette} * 4, &skipped)) {
        return "bad bitmap palette";
    }
    bitmap->width = width;
    bitmap->height = height < 0 ? -height : height;
    bitmap->bottom_up = height > 0;
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    if (static_cast<uint64_t>(bitmap->height) > (size - in.at) / row_bytes) {
        return "bitmap rows truncated";
    }
    bitmap->row_bytes = static_cast<size_t>(row_bytes);
    bitmap->rows = data + in.at;
    return nullptr;
}

}  // namespace

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

void HOST_CALL DrawPicture(PicHandle picture, const Rect* destination) {
    if (picture == nullptr || destination == nullptr) {
        misuse("DrawPicture", "null argument");
        return;
    }
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!resource_data(picture, &data, &size)) {
        misuse("DrawPicture", "not a live picture resource");
        return;
    }
    PictureBitmap bitmap;
    if (const char* problem = parse_picture(data, size, &bitmap); problem != nullptr) {
        misuse("DrawPicture", problem);
        return;
    }
    Port* port = require_current_port("DrawPicture");
    if (port == nullptr) return;
    const Box dst = box_of(*destination);
    if (dst.empty()) return;
    const Box drawn = intersect(dst, port_box(*port));
    const int64_t dst_w = dst.right - dst.left;
    const int64_t dst_h = dst.bottom - dst.top;
    for (int32_t y = drawn.top; y < drawn.bottom; ++y) {
        const auto row = static_cast<int32_t>((y - dst.top) * int64_t{bitmap.height} / dst_h);
        const int32_t stored = bitmap.bottom_up ? bitmap.height - 1 - row : row;
        const uint8_t* line = bitmap.rows + static_cast<size_t>(stored) * bitmap.row_bytes;
        for (int32_t x = drawn.left; x < drawn.right; ++x) {
            const auto column = static_cast<size_t>((x - dst.left) * int64_t{bitmap.width} / dst_w);
            const uint8_t* p = line + column * 3;
            put_color(*port, x - port->left, y - port->top, Rgb8{p[2], p[1], p[0]});
        }
    }
}

}  // extern "C"
