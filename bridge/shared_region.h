// The memory both ends of the bridge map: a file the front end makes (in /dev/shm), which the
// child maps by its path (through wine's drive Z: for the Windows child). Its first page holds
// words both sides read and write while a call goes on; the pixels of a layer, an output or a
// panel follow it, rows packed, four channels a pixel, one image at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace huesift_bridge {

constexpr uint32_t REGION_MAGIC = 0x58505348;  // "HSPX"
constexpr size_t REGION_HEADER_SIZE = 4096;    // the pixels start a page in

// Words of the first page, by their byte offset.
enum RegionWord : size_t {
    REGION_WORD_MAGIC = 0,
    REGION_WORD_CANCEL = 4,           // the front end's: nonzero stops the render at its next row
    REGION_WORD_PROGRESS_ROW = 8,     // the child's: the last row the render reported
    REGION_WORD_PROGRESS_ROWS = 12,   // and of how many
    REGION_WORD_PROGRESS_COUNT = 16,  // reports so far, so that a repeated row shows as new
};

// A word of the mapping, read and written atomically by both processes.
inline std::atomic_ref<uint32_t> region_word(uint8_t* base, RegionWord word) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + word));
}

// Bytes of an image's pixels in the region: 4 channels of 1 byte, or of 2 for a deep image;
// 0 for a size that is not positive.
inline uint64_t image_bytes(int32_t width, int32_t height, bool deep) {
    if (width <= 0 || height <= 0) return 0;
    return uint64_t(width) * uint64_t(height) * 4 * (deep ? 2 : 1);
}

}  // namespace huesift_bridge
