// Images on the host's side: the owned image a front end reads and writes, and the pixel
// arithmetic the host's scale and sample callbacks use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace hostsim {

// An owned image, rows packed (4 channels a pixel, no padding), channels alpha, red, green,
// blue.  8-bit unless `deep`, in which case `pixels16` holds 16-bit channels 0..32768 and
// `pixels` is empty.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    bool deep = false;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> pixels16;
};

// A cleared (all-zero) image; false/empty for sizes that are not positive.
RgbaImage make_rgba_image(int32_t width, int32_t height, bool deep = false);
// to = from, the pixels into the room `to` already has when it is enough, else into huge
// pages (see advise_huge_pages).
void copy_image(const RgbaImage& from, RgbaImage& to);
// The first byte / channel of pixel (x, y); no bounds check.
inline uint8_t* pixel8(RgbaImage& image, int32_t x, int32_t y) {
    return image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
}
inline uint16_t* pixel16(RgbaImage& image, int32_t x, int32_t y) {
    return image.pixels16.data() + (static_cast<size_t>(y) * image.width + x) * 4;
}

// Channel conversions between the 8-bit range and the host's 16-bit range 0..32768, rounded.
inline uint8_t channel_16_to_8(uint16_t v) {
    return static_cast<uint8_t>((v * 255u + 16384u) >> 15);
}
inline uint16_t channel_8_to_16(uint8_t v) {
    return static_cast<uint16_t>((v * 32768u + 127u) / 255u);
}

// Checks an ImageWorld's geometry: pixels present, sizes positive, row bytes wide enough for
// its depth.  Never reads the pixels.
bool image_world_valid(const ImageWorld& image);

// The whole of `source` area-averaged into the whole of `destination`: each destination pixel
// is the exact area-weighted mean of the source pixels it covers, in integer arithmetic,
// rounded half up.  Either may be 8- or 16-bit.  True when both are valid: then every pixel of
// `destination` (and nothing of its row padding) has been written; false when nothing was.
bool area_scale(const ImageWorld& source, ImageWorld& destination);

// The pixel containing the 16.16 point (x, y), clamped to the image, as 8-bit or 16-bit
// alpha, red, green, blue.
void sample_pixel8(const ImageWorld& image, int32_t x, int32_t y, uint8_t* pixel);
void sample_pixel16(const ImageWorld& image, int32_t x, int32_t y, Pixel16* pixel);

// Asks the system to back the buffer with huge pages where it can: a frame-sized buffer is
// then mapped in a few dozen page faults instead of thousands.  Leaves the contents alone.
void advise_huge_pages(void* memory, size_t bytes);

// Empties `pixels` and gives it room for `count` values: the room it has when that is enough,
// else new room, in huge pages.
template <typename T>
void empty_with_room(std::vector<T>& pixels, size_t count) {
    pixels.clear();
    if (pixels.capacity() >= count) return;
    pixels.shrink_to_fit();  // the old room goes before the new is taken
    pixels.reserve(count);
    advise_huge_pages(pixels.data(), count * sizeof(T));
}

// The size of a layer dimension at a downsample factor: ceil(size * num / den), at least 1
// (a zero or negative factor counts as 1).
int32_t downsampled_size(int32_t size, Ratio factor);

}  // namespace hostsim
