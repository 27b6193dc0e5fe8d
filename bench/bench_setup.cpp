#include "bench_setup.h"

#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "app/demo_frame.h"
#include "color/lab.h"
#include "color/yuv_tables.h"
#include "keying/range_table.h"
#include "keying/render.h"

namespace huesift_bench {

std::string size_name(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

const hostsim::RgbaImage& green_screen(FrameSize size) {
    static std::map<std::pair<int32_t, int32_t>, hostsim::RgbaImage> frames;
    const auto key = std::make_pair(size.width, size.height);
    auto found = frames.find(key);
    if (found == frames.end()) {
        found = frames.emplace(key, huesift_app::make_demo_frame(size.width, size.height)).first;
    }
    return found->second;
}

void keep_freed_frames(bool keep) {
#if defined(__GLIBC__)
    // Blocks below the mapping threshold come from the heap and go back to it; the heap is
    // trimmed only past the trim threshold.  32 MiB is the highest threshold the allocator
    // takes and holds a 3840x2160 frame.
    mallopt(M_MMAP_THRESHOLD, keep ? 32 << 20 : 1 << 20);
    mallopt(M_TRIM_THRESHOLD, keep ? 1 << 30 : 1 << 20);
#else
    (void)keep;
#endif
}

Ranges ranges_for(int32_t space) {
    // The screen is about three quarters of the frame and is lit unevenly; each range keys
    // its brighter part (green high, red and blue low, in each space's terms), about half of
    // the frame, so that the passes see keyed, partly keyed and untouched pixels.
    switch (space) {
        case SPACE_LAB:
            return {40, 190, 255, 0, 88, 145, 185};
        case SPACE_YUV:
            return {30, 135, 200, 40, 120, 0, 110};
        default:
            return {30, 0, 110, 180, 255, 0, 130};
    }
}

namespace {

int32_t HOST_CALL no_progress(EffectRef, int32_t, int32_t) {
    return 0;
}

// Nearest-neighbour scaling of the frame into the preview, as a host hands it a thumbnail.
int32_t HOST_CALL nearest_scale(EffectRef, const ImageWorld* source, ImageWorld* destination,
                                const void*, const void*) {
    for (int32_t y = 0; y < destination->height; ++y) {
        const int32_t sy = int32_t(int64_t(y) * source->height / destination->height);
        for (int32_t x = 0; x < destination->width; ++x) {
            const int32_t sx = int32_t(int64_t(x) * source->width / destination->width);
            std::memcpy(destination->pixels + int64_t(destination->row_bytes) * y + 4 * x,
                        source->pixels + int64_t(source->row_bytes) * sy + 4 * sx, 4);
        }
    }
    return 0;
}

// The input and output images of a size, made once and kept for the whole run, so that every
// benchmark of that size, the copy included, works on the same memory: page-aligned (as a
// host's frame buffers are), in large pages where the system gives them.
uint8_t** frame_buffers(FrameSize size, size_t bytes) {
    static std::map<std::pair<int32_t, int32_t>, std::array<uint8_t*, 2>> made;
    auto& buffers = made[std::make_pair(size.width, size.height)];
    if (buffers[0] == nullptr) {
        constexpr size_t ALIGN = size_t(2) << 20;
        const size_t rounded = (bytes + ALIGN - 1) / ALIGN * ALIGN;
        for (auto& b : buffers) {
            b = static_cast<uint8_t*>(std::aligned_alloc(ALIGN, rounded));
            if (b == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
            madvise(b, rounded, MADV_HUGEPAGE);
#endif
            std::memset(b, 0, rounded);
        }
    }
    return buffers.data();
}

ImageWorld world(uint8_t* pixels, int32_t width, int32_t height) {
    ImageWorld w = {};
    w.pixels = pixels;
    w.row_bytes = width * 4;
    w.width = width;
    w.height = height;
    return w;
}

}  // namespace

BenchHost::BenchHost(FrameSize size, int32_t space) {
    const hostsim::RgbaImage& frame = green_screen(size);
    frame_bytes = frame.pixels.size();
    uint8_t** buffers = frame_buffers(size, frame_bytes);
    input_pixels = buffers[0];
    output_pixels = buffers[1];
    std::memcpy(input_pixels, frame.pixels.data(), frame_bytes);
    std::memset(output_pixels, 0, frame_bytes);
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
    records[PARAM_INPUT].u.layer = world(input_pixels, size.width, size.height);
    output_world = world(output_pixels, size.width, size.height);
    records[PARAM_COLOR_SPACE].u.value = space;
    const Ranges r = ranges_for(space);
    records[PARAM_FUZZINESS].u.value = r.fuzziness;
    records[PARAM_MIN1].u.value = r.min1;
    records[PARAM_MAX1].u.value = r.max1;
    records[PARAM_MIN2].u.value = r.min2;
    records[PARAM_MAX2].u.value = r.max2;
    records[PARAM_MIN3].u.value = r.min3;
    records[PARAM_MAX3].u.value = r.max3;
    build_range_tables(params, table1.data(), table2.data(), table3.data());

    utils.scale_image = nearest_scale;
    input.utils = &utils;
    input.report_progress = no_progress;
    input.width = size.width;
    input.height = size.height;
    input.downsample_x = {1, 1};
    input.downsample_y = {1, 1};
    input.instance_handle = reinterpret_cast<Handle>(&state_pointer);

    const PreviewSize preview = preview_size(&input);
    source_preview.assign(size_t(preview.width) * preview.height * 4, 0);
    matte_preview.assign(source_preview.size(), 0);
    state.source_preview = world(source_preview.data(), preview.width, preview.height);
    state.matte_preview = world(matte_preview.data(), preview.width, preview.height);
    fill_yuv_tables(yuv_block, &state.yuv_tables);

    build_lab_curve();
    build_gamma_curve(&input, ENCODING_GAMMA);
}

double BenchHost::keyed_share() const {
    int64_t keyed = 0;
    for (size_t i = 0; i < frame_bytes; i += 4) keyed += output_pixels[i] != input_pixels[i];
    return double(keyed) / double(pixels());
}

}  // namespace huesift_bench
