// Walking an image's pixels: the first `width` pixels of every row, each row starting
// (row bytes / 4, truncated) pixels after the previous one, so bytes past a row's pixels are
// never touched.
#pragma once

#include <cstdint>

#include "host/host_api.h"

namespace huesift {

// Byte distance between the starts of two rows.
inline int64_t row_stride(const ImageWorld& image) {
    return static_cast<int64_t>(image.row_bytes / 4) * 4;
}

template <typename Convert>
void for_each_pixel(ImageWorld* image, Convert convert) {
    if (image->pixels == nullptr || image->width <= 0 || image->height <= 0) return;
    const int64_t stride = row_stride(*image);
    for (int32_t row = 0; row < image->height; ++row) {
        uint8_t* pixel = image->pixels + stride * row;
        for (int32_t column = 0; column < image->width; ++column, pixel += 4) convert(pixel);
    }
}

}  // namespace huesift
