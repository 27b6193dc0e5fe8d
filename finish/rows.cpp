/*
 * Runs a callback over bands of a frame or of a run of values, on OpenImageIO's threads. The first
 * two functions pass only bounds, so the callback finds its own data. The third also handles the
 * pixels: it sets aside the rows around each band, gives the callback a private copy, and writes
 * back only the band's own rows. An empty frame or run returns without a call.
 */
#include "finish/rows.h"

#include <OpenImageIO/imagebufalgo_util.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <vector>

namespace huesift_finish {

void for_row_bands(int32_t width, int32_t height, int threads,
                   const std::function<void(int32_t, int32_t)>& f) {
    if (width <= 0 || height <= 0) return;
    // Splitting along Y alone keeps each band the full width, so f needs no x bounds.
    OIIO::ImageBufAlgo::parallel_image(OIIO::ROI(0, width, 0, height),
                                       OIIO::paropt(threads, OIIO::paropt::SplitDir::Y),
                                       [&](OIIO::ROI roi) { f(roi.ybegin, roi.yend); });
}

void for_index_bands(size_t count, int threads, const std::function<void(size_t, size_t)>& f) {
    if (count == 0) return;
    OIIO::paropt options(threads);
    options.resolve();
    // As parallel_image does: no band of fewer than its 16,384 values.
    options.maxthreads(int(
        std::min<size_t>(size_t(options.maxthreads()), 1 + count / size_t(options.minitems()))));
    if (options.singlethread()) {
        f(0, count);
        return;
    }
    OIIO::parallel_for_chunked(
        0, int64_t(count), 0, [&](int64_t first, int64_t end) { f(size_t(first), size_t(end)); },
        options);
}

void for_bands_with_halo(float* alpha, int32_t width, int32_t height, int32_t halo, int threads,
                         const std::function<void(float*, int32_t, int32_t, int32_t, int32_t)>& f) {
    if (width <= 0 || height <= 0) return;
    OIIO::paropt options(threads);
    options.resolve();
    const int64_t pixels = int64_t(width) * height;
    int64_t bands = std::min<int64_t>(options.maxthreads(), 1 + pixels / options.minitems());
    // Keeps bands from being thin beside their halo: 100 rows with a halo of 10 give at most 100 /
    // 20 = 5 bands.
    if (halo > 0) bands = std::min<int64_t>(bands, std::max<int64_t>(1, height / (2 * halo)));
    bands = std::clamp<int64_t>(bands, 1, height);
    if (bands == 1) {
        // With a single band f works on the matte itself, with no copy.
        f(alpha, 0, height, 0, height);
        return;
    }
    const size_t n = size_t(width);
    // Neighbouring bands share a bound, so no row is missed or done twice: 10 rows in 3 bands
    // start at 0, 3 and 6, and start(3) is 10.
    auto start = [&](int64_t band) { return int32_t(int64_t(height) * band / bands); };
    // The rows each band reads beyond its own, as they are before any band writes.
    const size_t band_count = static_cast<size_t>(bands);
    std::vector<std::vector<float>> above(band_count), below(band_count);
    for (int64_t b = 0; b < bands; ++b) {
        const int32_t y0 = start(b), y1 = start(b + 1);
        const int32_t e0 = std::max(0, y0 - halo), e1 = std::min(height, y1 + halo);
        above[size_t(b)].assign(alpha + size_t(e0) * n, alpha + size_t(y0) * n);
        below[size_t(b)].assign(alpha + size_t(y1) * n, alpha + size_t(e1) * n);
    }
    OIIO::parallel_for_chunked(
        0, bands, 1,
        [&](int64_t first, int64_t end) {
            for (int64_t b = first; b < end; ++b) {
                const int32_t y0 = start(b), y1 = start(b + 1);
                const int32_t e0 = std::max(0, y0 - halo), e1 = std::min(height, y1 + halo);
                std::vector<float> rows(size_t(e1 - e0) * n);
                const std::vector<float>& up = above[size_t(b)];
                const std::vector<float>& down = below[size_t(b)];
                // The band's own rows follow the halo above: with 10 rows, 2 bands and a halo of
                // 2, band 1 copies from row 3 and its own row 5 is the buffer's third.
                float* own = rows.data() + up.size();
                std::copy(up.begin(), up.end(), rows.begin());
                std::copy(alpha + size_t(y0) * n, alpha + size_t(y1) * n, own);
                std::copy(down.begin(), down.end(), own + size_t(y1 - y0) * n);
                f(rows.data(), e0, e1 - e0, y0, y1);
                // Whatever f did to the halo rows is dropped here, so bands never write each
                // other's rows.
                std::copy(own, own + size_t(y1 - y0) * n, alpha + size_t(y0) * n);
            }
        },
        options);
}

}  // namespace huesift_finish
