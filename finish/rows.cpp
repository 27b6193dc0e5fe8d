#include "finish/rows.h"

#include <OpenImageIO/imagebufalgo_util.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>

namespace huesift_finish {

void for_row_bands(int32_t width, int32_t height, int threads,
                   const std::function<void(int32_t, int32_t)>& f) {
    if (width <= 0 || height <= 0) return;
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

}  // namespace huesift_finish
