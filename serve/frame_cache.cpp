#include "serve/frame_cache.h"

#include <algorithm>
#include <cstdlib>

namespace huesift_serve {
namespace {

// A jump of more than this many frames is no movement in a direction.
constexpr int32_t FOCUS_STEP = 4;
// Frames behind the focus count this many times their distance: a quarter of the room.
constexpr int64_t BEHIND_WEIGHT = 3;

// How far `frame` lies from the focus as the cache ranks it: 0 for the focus, then the frames
// ahead by their distance and those behind by three times theirs.
int64_t rank_of(const FrameCache& cache, int32_t frame) {
    const int64_t count = cache.frame_count;
    int64_t ahead = (int64_t(frame) - cache.focus) * cache.direction;
    if (cache.loop) {
        ahead = ((ahead % count) + count) % count;
        return std::min(ahead, BEHIND_WEIGHT * (count - ahead));
    }
    return ahead >= 0 ? ahead : -ahead * BEHIND_WEIGHT;
}

size_t entry_bytes(const FrameCache::Entry& entry) {
    return (entry.layer ? image_bytes(*entry.layer) : 0) +
           (entry.keyed ? image_bytes(*entry.keyed) : 0);
}

void drop_keyed(FrameCache& cache, FrameCache::Entry& entry) {
    if (!entry.keyed) return;
    cache.bytes -= image_bytes(*entry.keyed);
    entry.keyed.reset();
}

// The farthest frames go while the cache holds more than its bound; the focus stays whatever
// its size, and so does a layer being read (it holds nothing yet).
void trim(FrameCache& cache) {
    while (cache.bytes > cache.limit) {
        auto farthest = cache.entries.end();
        int64_t far = -1;
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            if (it->first == cache.focus || entry_bytes(it->second) == 0) continue;
            const int64_t rank = rank_of(cache, it->first);
            if (rank > far) {
                far = rank;
                farthest = it;
            }
        }
        if (farthest == cache.entries.end()) return;
        cache.bytes -= entry_bytes(farthest->second);
        if (farthest->second.loading) {
            farthest->second.layer.reset();
            farthest->second.keyed.reset();
        } else {
            cache.entries.erase(farthest);
        }
    }
}

// The bytes of one frame kept whole: its layer and a keyed picture of the same size.
size_t frame_bytes(const FrameCache& cache) {
    auto focus = cache.entries.find(cache.focus);
    if (focus != cache.entries.end() && focus->second.layer)
        return 2 * image_bytes(*focus->second.layer);
    size_t largest = 0;
    for (const auto& [frame, entry] : cache.entries)
        if (entry.layer) largest = std::max(largest, 2 * image_bytes(*entry.layer));
    return largest;
}

void put_layer(FrameCache& cache, FrameCache::Entry& entry, SharedImage layer) {
    if (entry.layer) cache.bytes -= image_bytes(*entry.layer);
    entry.layer = std::move(layer);
    cache.bytes += image_bytes(*entry.layer);
}

}  // namespace

size_t image_bytes(const hostsim::RgbaImage& image) {
    return image.pixels.size() + image.pixels16.size() * sizeof(uint16_t);
}

CachedFrame cached_frame(FrameCache& cache, int32_t frame) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.entries.find(frame);
    if (it == cache.entries.end()) return {};
    return {it->second.layer, it->second.keyed};
}

CacheCounts cache_counts(const FrameCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    CacheCounts counts;
    for (const auto& [frame, entry] : cache.entries) {
        counts.frames += entry.layer ? 1 : 0;
        counts.keyed += entry.keyed ? 1 : 0;
    }
    counts.bytes = cache.bytes;
    counts.limit = cache.limit;
    return counts;
}

void set_focus(FrameCache& cache, int32_t frame, bool loop) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const int32_t moved = frame - cache.focus;
    if (moved != 0 && std::abs(moved) <= FOCUS_STEP) cache.direction = moved > 0 ? 1 : -1;
    // Playing round from the last frame to the first goes on forward.
    if (loop && cache.loop && frame == 0 && cache.focus == cache.frame_count - 1)
        cache.direction = 1;
    cache.focus = frame;
    cache.loop = loop;
    trim(cache);
    cache.changed.notify_all();
}

SharedImage obtain_layer(FrameCache& cache, int32_t frame,
                         const std::function<SharedImage()>& load) {
    std::unique_lock<std::mutex> lock(cache.mutex);
    for (;;) {
        auto it = cache.entries.find(frame);
        if (it != cache.entries.end() && it->second.layer) return it->second.layer;
        if (it == cache.entries.end() || !it->second.loading) break;
        cache.changed.wait(lock);
    }
    cache.entries[frame].loading = true;
    lock.unlock();
    SharedImage layer;
    try {
        layer = load();
    } catch (...) {
        lock.lock();
        auto it = cache.entries.find(frame);
        if (it != cache.entries.end()) {
            it->second.loading = false;
            if (!it->second.layer) cache.entries.erase(it);
        }
        cache.changed.notify_all();
        throw;
    }
    lock.lock();
    FrameCache::Entry& entry = cache.entries[frame];
    entry.loading = false;
    put_layer(cache, entry, layer);
    trim(cache);
    cache.changed.notify_all();
    return layer;
}

void keep_layer(FrameCache& cache, int32_t frame, SharedImage layer) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    FrameCache::Entry& entry = cache.entries[frame];
    if (entry.layer) return;
    put_layer(cache, entry, std::move(layer));
    trim(cache);
    cache.changed.notify_all();
}

void keep_keyed(FrameCache& cache, int32_t frame, SharedImage keyed, uint64_t generation) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (generation != cache.generation) return;
    auto it = cache.entries.find(frame);
    if (it == cache.entries.end() || !it->second.layer) return;
    drop_keyed(cache, it->second);
    it->second.keyed = std::move(keyed);
    cache.bytes += image_bytes(*it->second.keyed);
    trim(cache);
    cache.changed.notify_all();
}

uint64_t new_generation(FrameCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto& [frame, entry] : cache.entries) drop_keyed(cache, entry);
    cache.changed.notify_all();
    return ++cache.generation;
}

uint64_t current_generation(const FrameCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.generation;
}

std::vector<int32_t> wanted_frames(const FrameCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    const size_t each = frame_bytes(cache);
    const int64_t count = cache.frame_count;
    const int64_t room =
        std::min<int64_t>(count, each == 0 ? 1 : std::max<size_t>(1, cache.limit / each));
    // The candidates: as many frames ahead as there is room for and as many behind (wrapped
    // round when playing round), ranked; near an end of the shot those behind fill the room.
    std::vector<std::pair<int64_t, int32_t>> ranked;
    auto add = [&](int64_t f) {
        if (cache.loop) f = ((f % count) + count) % count;
        if (f >= 0 && f < count) ranked.emplace_back(rank_of(cache, int32_t(f)), int32_t(f));
    };
    for (int64_t d = 0; d < room; ++d) add(cache.focus + d * cache.direction);
    for (int64_t d = 1; d <= room; ++d) add(cache.focus - d * cache.direction);
    std::sort(ranked.begin(), ranked.end());
    ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
    std::vector<int32_t> frames;
    for (const auto& [rank, f] : ranked) {
        if (int64_t(frames.size()) == room) break;
        frames.push_back(f);
    }
    return frames;
}

}  // namespace huesift_serve
