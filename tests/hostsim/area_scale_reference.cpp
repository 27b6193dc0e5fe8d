/*
 * Scales an image by brute force in integers, so the result carries no rounding until the single
 * division at the end. For each axis on its own, spans() lists which source pixels a destination
 * pixel overlaps and by how much. area_scale() then multiplies the horizontal and vertical weights
 * for each covered source pixel, sums the four channels through channel_at(), which hides the
 * source depth, and divides by the total weight. When the two depths differ, the range conversion
 * is folded into that same division.
 */
#include "area_scale_reference.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace reference {
namespace {

// The source pixels one destination pixel covers along one axis, with their overlap weights.
// In units of 1/dst of a source pixel a destination pixel is `src` units long and a source
// pixel `dst` units, so the weights of each destination pixel add up to `src`.
struct Span {
    // Source index that weights[0] belongs to; weights[i] is for pixel first + i.
    int32_t first = 0;
    std::vector<uint32_t> weights;
};

// With src 3 and dst 2, pixel 0 spans units 0 to 3 and gets weights {2, 1} from source pixel 0;
// pixel 1 spans 3 to 6 and gets {1, 2} from source pixel 1.
std::vector<Span> spans(int32_t src, int32_t dst) {
    std::vector<Span> out(static_cast<size_t>(dst));
    for (int32_t d = 0; d < dst; ++d) {
        int64_t begin = static_cast<int64_t>(d) * src;
        int64_t end = begin + src;
        int32_t s = static_cast<int32_t>(begin / dst);
        out[d].first = s;
        // The strict comparison leaves out a source pixel that only touches the end, which would
        // add a zero weight.
        for (; s < src && static_cast<int64_t>(s) * dst < end; ++s) {
            int64_t lo = std::max<int64_t>(begin, static_cast<int64_t>(s) * dst);
            int64_t hi = std::min<int64_t>(end, static_cast<int64_t>(s + 1) * dst);
            out[d].weights.push_back(static_cast<uint32_t>(hi - lo));
        }
    }
    return out;
}

uint32_t channel_at(const ImageWorld& image, int32_t x, int32_t y, int c) {
    const uint8_t* row = image.pixels + static_cast<ptrdiff_t>(y) * image.row_bytes;
    if (image.flags & IMAGE_FLAG_DEEP) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + static_cast<ptrdiff_t>(x) * 4;
        return p[c];
    }
    return row[static_cast<ptrdiff_t>(x) * 4 + c];
}

}  // namespace

void area_scale(const ImageWorld& source, ImageWorld& destination) {
    std::vector<Span> xs = spans(source.width, destination.width);
    std::vector<Span> ys = spans(source.height, destination.height);
    bool src_deep = (source.flags & IMAGE_FLAG_DEEP) != 0;
    bool dst_deep = (destination.flags & IMAGE_FLAG_DEEP) != 0;
    // Sums are in the source's range; the quotient converts to the destination's range.
    uint64_t total = static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height);
    // Full scale is 255 at 8 bits and 32768 when deep, so 255 maps to exactly 32768 and back.
    uint64_t numerator_scale = 1, denominator_scale = 1;
    if (src_deep && !dst_deep) {
        numerator_scale = 255;
        denominator_scale = 32768;
    } else if (!src_deep && dst_deep) {
        numerator_scale = 32768;
        denominator_scale = 255;
    }
    uint64_t denominator = total * denominator_scale;
    for (int32_t dy = 0; dy < destination.height; ++dy) {
        const Span& sy = ys[dy];
        uint8_t* row = destination.pixels + static_cast<ptrdiff_t>(dy) * destination.row_bytes;
        for (int32_t dx = 0; dx < destination.width; ++dx) {
            const Span& sx = xs[dx];
            uint64_t sum[4] = {0, 0, 0, 0};
            for (size_t j = 0; j < sy.weights.size(); ++j) {
                int32_t y = sy.first + static_cast<int32_t>(j);
                for (size_t i = 0; i < sx.weights.size(); ++i) {
                    int32_t x = sx.first + static_cast<int32_t>(i);
                    uint64_t w = static_cast<uint64_t>(sx.weights[i]) * sy.weights[j];
                    for (int c = 0; c < 4; ++c) sum[c] += channel_at(source, x, y, c) * w;
                }
            }
            for (int c = 0; c < 4; ++c) {
                // Adding half the denominator rounds half up: 10 and 11 averaged into one pixel
                // give (21 + 1) / 2 = 11.
                uint64_t v = (sum[c] * numerator_scale + denominator / 2) / denominator;
                if (dst_deep) {
                    reinterpret_cast<uint16_t*>(row)[static_cast<ptrdiff_t>(dx) * 4 + c] =
                        static_cast<uint16_t>(v);
                } else {
                    row[static_cast<ptrdiff_t>(dx) * 4 + c] = static_cast<uint8_t>(v);
                }
            }
        }
    }
}

}  // namespace reference
