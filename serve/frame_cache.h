// The frames `huesift serve` keeps around the one the page looks at, so that scrubbing, stepping
// and playing find them ready: each frame's layer as it was read (decoded once) and its keyed
// picture as the module rendered it with the parameters of the current settings, all within a
// bound in bytes. A change of any parameter makes every keyed picture stale; they are dropped at
// once and keyed again on demand or ahead (serve/keyer.h). The frames kept are those nearest the
// focus, the frame last asked for: three quarters of the room ahead of it in the direction the
// page moves, a quarter behind, so that a step back (which a video cannot seek cheaply) finds
// its frame.
//
// Every function locks the cache's own mutex; none calls out while holding it but `obtain_layer`'s
// loader, which runs with the lock given back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hostsim/image.h"

namespace huesift_serve {

using SharedImage = std::shared_ptr<const hostsim::RgbaImage>;

// The memory the cache may use by default: 61 frames of 1920 x 1080 with their keyed pictures.
constexpr size_t SERVE_CACHE_BYTES = size_t(1) << 30;

struct CachedFrame {
    SharedImage layer;
    SharedImage keyed;  // null: not keyed with the current settings
};

struct CacheCounts {
    int32_t frames = 0;  // layers held
    int32_t keyed = 0;   // keyed with the current settings
    size_t bytes = 0;
    size_t limit = 0;
};

struct FrameCache {
    FrameCache(int32_t frame_count, size_t limit) : frame_count(frame_count), limit(limit) {}

    struct Entry {
        SharedImage layer, keyed;
        bool loading = false;  // a thread is reading its layer
    };

    mutable std::mutex mutex;
    std::condition_variable changed;  // a frame came in or failed, the focus or settings moved
    int32_t frame_count;
    size_t limit;
    std::map<int32_t, Entry> entries;
    size_t bytes = 0;
    uint64_t generation = 0;  // of the settings the keyed pictures were keyed with
    int32_t focus = 0;
    int32_t direction = 1;  // +1 the page moves forward, -1 back
    bool loop = false;      // playing round: the frames after the last are the first
};

// The bytes one image holds.
size_t image_bytes(const hostsim::RgbaImage& image);

CachedFrame cached_frame(FrameCache& cache, int32_t frame);
CacheCounts cache_counts(const FrameCache& cache);

// Frame `frame` is the one the page looks at now; the direction is where it moved from the last
// focus (a jump of more than a few frames keeps it). Frames too far from it go.
void set_focus(FrameCache& cache, int32_t frame, bool loop = false);

// The layer of `frame`: the one kept, else the one another thread is reading, else read by
// `load` on this thread (the cache unlocked meanwhile) and kept. What `load` throws reaches the
// caller, and a waiting thread tries again.
SharedImage obtain_layer(FrameCache& cache, int32_t frame,
                         const std::function<SharedImage()>& load);
// Keeps a layer read on the way to another frame (a video's frames before the one asked for),
// when it is near enough the focus to stay.
void keep_layer(FrameCache& cache, int32_t frame, SharedImage layer);
// Keeps `frame`'s keyed picture when it was keyed with the settings of `generation` and its
// layer is still kept.
void keep_keyed(FrameCache& cache, int32_t frame, SharedImage keyed, uint64_t generation);
// The settings changed: every keyed picture is stale, and goes.
uint64_t new_generation(FrameCache& cache);
uint64_t current_generation(const FrameCache& cache);

// The frames worth keeping, nearest the focus first (ahead before behind, as they rank), as
// many as the bound holds of frames the size of the focus frame's layer with their keyed
// pictures.
std::vector<int32_t> wanted_frames(const FrameCache& cache);

}  // namespace huesift_serve
