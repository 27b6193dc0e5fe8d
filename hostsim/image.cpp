// The host's pixel work: copies of frames, area-averaged scaling and point sampling.
#include "hostsim/image.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hostsim {

namespace {

template <typename T>
void copy_pixels(const std::vector<T>& from, std::vector<T>& to) {
    empty_with_room(to, from.size());
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void copy_image(const RgbaImage& from, RgbaImage& to) {
    if (&from == &to) return;
    to.width = from.width;
    to.height = from.height;
    to.deep = from.deep;
    copy_pixels(from.pixels, to.pixels);
    copy_pixels(from.pixels16, to.pixels16);
}

RgbaImage make_rgba_image(int32_t width, int32_t height, bool deep) {
    RgbaImage image;
    if (width <= 0 || height <= 0) return image;
    image.width = width;
    image.height = height;
    image.deep = deep;
    size_t channels = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (deep) {
        image.pixels16.assign(channels, 0);
    } else {
        image.pixels.assign(channels, 0);
    }
    return image;
}

static int32_t bytes_per_pixel(const ImageWorld& image) {
    return (image.flags & IMAGE_FLAG_DEEP) ? 8 : 4;
}

bool image_world_valid(const ImageWorld& image) {
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return false;
    int64_t needed = static_cast<int64_t>(image.width) * bytes_per_pixel(image);
    return image.row_bytes >= needed;
}

namespace {

// The source pixels one destination pixel covers along one axis, with their overlap weights.
// In units of 1/dst of a source pixel a destination pixel is `src` units long and a source
// pixel `dst` units, so the weights of each destination pixel add up to `src`.  The pixels are
// first .. first + count - 1: the first overlaps by `head` units, the last (when count > 1) by
// `tail`, and every one between them lies wholly inside, `dst` units.
struct Span {
    int32_t first = 0;
    int32_t count = 0;
    uint32_t head = 0;
    uint32_t tail = 0;
};

std::vector<Span> spans(int32_t src, int32_t dst) {
    std::vector<Span> out(static_cast<size_t>(dst));
    for (int32_t d = 0; d < dst; ++d) {
        int64_t begin = static_cast<int64_t>(d) * src;
        int64_t end = begin + src;
        int64_t first = begin / dst;
        int64_t last = (end - 1) / dst;  // the last source pixel that starts before `end`
        Span& span = out[static_cast<size_t>(d)];
        span.first = static_cast<int32_t>(first);
        span.count = static_cast<int32_t>(last - first + 1);
        if (span.count == 1) {
            span.head = static_cast<uint32_t>(src);
        } else {
            span.head = static_cast<uint32_t>((first + 1) * dst - begin);
            span.tail = static_cast<uint32_t>(end - last * dst);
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

// Plain sums of 8- and 16-bit channels run in 32 bits for at most this many values at a time,
// which no channel value can overflow; sums of those sums run in 64 bits.
constexpr int32_t SUM_CHUNK = 65536;
template <typename S>
struct Sum {
    using type = uint32_t;
    static constexpr int32_t chunk = SUM_CHUNK;
};
template <>
struct Sum<uint32_t> {
    using type = uint64_t;
    static constexpr int32_t chunk = INT32_MAX;
};

// out[c] += the sum of channel c over `count` pixels from p.
template <typename S>
void add_pixels(const S* p, int32_t count, uint64_t* out) {
    while (count > 0) {
        int32_t n = std::min(count, Sum<S>::chunk);
        typename Sum<S>::type sum[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            sum[3] += p[3];
        }
        for (int c = 0; c < 4; ++c) out[c] += sum[c];
        count -= n;
    }
}

// The weighted sums of one row for every destination column:
// out[4 * d + c] = sum over the span of column d of weight * channel c.
template <typename S>
void weighted_row(const S* row, const std::vector<Span>& columns, uint32_t whole, uint64_t* out) {
    for (const Span& span : columns) {
        const S* p = row + static_cast<ptrdiff_t>(span.first) * 4;
        uint64_t inner[4] = {0, 0, 0, 0};
        for (int c = 0; c < 4; ++c) out[c] = uint64_t{span.head} * p[c];
        if (span.count > 1) {
            add_pixels(p + 4, span.count - 2, inner);
            const S* last = p + static_cast<ptrdiff_t>(span.count - 1) * 4;
            for (int c = 0; c < 4; ++c) out[c] += inner[c] * whole + uint64_t{span.tail} * last[c];
        }
        out += 4;
    }
}

// Rows added up column by column: 8-bit channels in 16 bits, for at most 257 rows at a time,
// 16-bit channels in 32 bits, for at most 65536 rows; neither can overflow.
template <typename S>
struct ColumnSum {
    using type = uint16_t;
    static constexpr int32_t rows = 257;
};
template <>
struct ColumnSum<uint16_t> {
    using type = uint32_t;
    static constexpr int32_t rows = SUM_CHUNK;
};

template <typename S>
const S* source_row(const ImageWorld& image, int32_t y) {
    return reinterpret_cast<const S*>(image.pixels + static_cast<ptrdiff_t>(y) * image.row_bytes);
}

// columns[i] = the sum of value i over `rows` rows from row y, for i < n.  A block of columns
// at a time: its sums stay in registers while the rows are walked, in loops of a fixed length
// the compiler can vectorise.
template <typename S, typename C>
void sum_rows(const ImageWorld& image, int32_t y, int32_t rows, size_t n, C* columns) {
    constexpr size_t BLOCK = 64;
    size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        C sum[BLOCK] = {};
        for (int32_t r = 0; r < rows; ++r) {
            const S* row = source_row<S>(image, y + r) + i;
            for (size_t k = 0; k < BLOCK; ++k) sum[k] += row[k];
        }
        std::memcpy(columns + i, sum, sizeof sum);
    }
    for (; i < n; ++i) {
        C sum = 0;
        for (int32_t r = 0; r < rows; ++r) sum += source_row<S>(image, y + r)[i];
        columns[i] = sum;
    }
}

// The area-weighted sum of every destination pixel is sum over (x, y) of wx * wy * channel,
// in 64-bit arithmetic that wraps.  Wrapping sums and products form a ring, so the terms can
// be grouped at will and the result is the same to the bit: the rows wholly inside a
// destination row are added up column by column first and weighted once, and so are the
// columns wholly inside a destination column.
template <typename S, typename D>
void scale_rows(const ImageWorld& source, ImageWorld& destination, uint64_t numerator_scale,
                uint64_t denominator) {
    const std::vector<Span> xs = spans(source.width, destination.width);
    const std::vector<Span> ys = spans(source.height, destination.height);
    const size_t n = static_cast<size_t>(destination.width) * 4;
    const size_t m = static_cast<size_t>(source.width) * 4;
    const uint32_t whole_x = static_cast<uint32_t>(destination.width);
    const uint64_t whole_y = static_cast<uint64_t>(destination.height);
    std::vector<uint64_t> kept(n), weighted(n), inner(n), sum(n);
    std::vector<typename ColumnSum<S>::type> columns(m);
    // A span's last row is often the next span's first: the last row weighed is kept.
    int32_t kept_y = -1;
    auto weigh_kept = [&](int32_t y) {
        if (y != kept_y) weighted_row(source_row<S>(source, y), xs, whole_x, kept.data());
        kept_y = y;
    };
    for (int32_t dy = 0; dy < destination.height; ++dy) {
        const Span& sy = ys[static_cast<size_t>(dy)];
        weigh_kept(sy.first);
        for (size_t i = 0; i < n; ++i) sum[i] = uint64_t{sy.head} * kept[i];
        if (sy.count > 1) {
            std::fill(inner.begin(), inner.end(), 0);
            const int32_t end = sy.first + sy.count - 1;
            for (int32_t y = sy.first + 1; y < end;) {
                const int32_t rows = std::min(end - y, ColumnSum<S>::rows);
                sum_rows<S>(source, y, rows, m, columns.data());
                weighted_row(columns.data(), xs, whole_x, weighted.data());
                for (size_t i = 0; i < n; ++i) inner[i] += weighted[i];
                y += rows;
            }
            weigh_kept(end);
            for (size_t i = 0; i < n; ++i)
                sum[i] += inner[i] * whole_y + uint64_t{sy.tail} * kept[i];
        }
        D* out = reinterpret_cast<D*>(destination.pixels +
                                      static_cast<ptrdiff_t>(dy) * destination.row_bytes);
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<D>((sum[i] * numerator_scale + denominator / 2) / denominator);
        }
    }
}

}  // namespace

bool area_scale(const ImageWorld& source, ImageWorld& destination) {
    if (!image_world_valid(source) || !image_world_valid(destination)) return false;
    bool src_deep = (source.flags & IMAGE_FLAG_DEEP) != 0;
    bool dst_deep = (destination.flags & IMAGE_FLAG_DEEP) != 0;
    if (src_deep == dst_deep && source.width == destination.width &&
        source.height == destination.height) {
        // Each destination pixel covers exactly its source pixel: the mean is the pixel.
        size_t row =
            static_cast<size_t>(source.width) * static_cast<size_t>(bytes_per_pixel(source));
        for (int32_t y = 0; y < source.height; ++y) {
            std::memcpy(destination.pixels + static_cast<ptrdiff_t>(y) * destination.row_bytes,
                        source.pixels + static_cast<ptrdiff_t>(y) * source.row_bytes, row);
        }
        return true;
    }
    // Sums are in the source's range; the quotient converts to the destination's range.
    uint64_t total = static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height);
    uint64_t numerator_scale = 1, denominator_scale = 1;
    if (src_deep && !dst_deep) {
        numerator_scale = 255;
        denominator_scale = 32768;
    } else if (!src_deep && dst_deep) {
        numerator_scale = 32768;
        denominator_scale = 255;
    }
    uint64_t denominator = total * denominator_scale;
    if (src_deep) {
        if (dst_deep) {
            scale_rows<uint16_t, uint16_t>(source, destination, numerator_scale, denominator);
        } else {
            scale_rows<uint16_t, uint8_t>(source, destination, numerator_scale, denominator);
        }
    } else if (dst_deep) {
        scale_rows<uint8_t, uint16_t>(source, destination, numerator_scale, denominator);
    } else {
        scale_rows<uint8_t, uint8_t>(source, destination, numerator_scale, denominator);
    }
    return true;
}

static void clamp_point(const ImageWorld& image, int32_t x, int32_t y, int32_t& px, int32_t& py) {
    // An arithmetic shift floors, so a point just left of 0 lies in pixel -1 and clamps to 0.
    px = std::clamp(x >> 16, 0, image.width - 1);
    py = std::clamp(y >> 16, 0, image.height - 1);
}

void sample_pixel8(const ImageWorld& image, int32_t x, int32_t y, uint8_t* pixel) {
    int32_t px, py;
    clamp_point(image, x, y, px, py);
    bool deep = (image.flags & IMAGE_FLAG_DEEP) != 0;
    for (int c = 0; c < 4; ++c) {
        uint32_t v = channel_at(image, px, py, c);
        pixel[c] = deep ? channel_16_to_8(static_cast<uint16_t>(v)) : static_cast<uint8_t>(v);
    }
}

void sample_pixel16(const ImageWorld& image, int32_t x, int32_t y, Pixel16* pixel) {
    int32_t px, py;
    clamp_point(image, x, y, px, py);
    bool deep = (image.flags & IMAGE_FLAG_DEEP) != 0;
    uint16_t v[4];
    for (int c = 0; c < 4; ++c) {
        uint32_t raw = channel_at(image, px, py, c);
        v[c] = deep ? static_cast<uint16_t>(raw) : channel_8_to_16(static_cast<uint8_t>(raw));
    }
    pixel->alpha = v[0];
    pixel->red = v[1];
    pixel->green = v[2];
    pixel->blue = v[3];
}

void advise_huge_pages(void* memory, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Fresh memory is mapped (and cleared) as it is first written; 4 KiB at a time, the
    // kernel's books for each page cost several times the clearing itself, so a frame takes a
    // few dozen huge pages in place of thousands of small ones.
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (start + bytes) & ~(HUGE_PAGE - 1);
    // Only whole huge pages inside the buffer.  A system without them refuses the advice and
    // the buffer keeps ordinary pages; the contents never change.
    if (memory != nullptr && end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)memory;
    (void)bytes;
#endif
}

int32_t downsampled_size(int32_t size, Ratio factor) {
    if (size <= 0) return 1;
    if (factor.num <= 0 || factor.den == 0 || static_cast<uint32_t>(factor.num) >= factor.den) {
        return size;
    }
    int64_t scaled = (static_cast<int64_t>(size) * factor.num + factor.den - 1) / factor.den;
    return static_cast<int32_t>(std::max<int64_t>(1, scaled));
}

}  // namespace hostsim
