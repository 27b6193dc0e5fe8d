// A test-owned 8-bit image: an ImageWorld over a byte vector whose rows may be wider than the
// pixels, the bytes past each row's pixels filled with a guard pattern.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_api.h"

constexpr uint8_t GUARD_FILL = 0xC3;

struct TestImage {
    std::vector<uint8_t> bytes;
    ImageWorld world = {};

    TestImage() = default;
    // `row_bytes` 0 means exactly four bytes a pixel.
    TestImage(int32_t width, int32_t height, int32_t row_bytes = 0) {
        if (row_bytes == 0) row_bytes = width * 4;
        const int32_t stride = row_bytes / 4 * 4;
        // The last row needs only its pixels, but keep a full row so every row has its guard.
        bytes.assign(static_cast<size_t>(stride) * (height > 0 ? height : 0) + 4, GUARD_FILL);
        world.pixels = bytes.data();
        world.row_bytes = row_bytes;
        world.width = width;
        world.height = height;
    }
    TestImage(const TestImage& other) : bytes(other.bytes), world(other.world) {
        world.pixels = bytes.data();
    }
    TestImage& operator=(const TestImage& other) {
        bytes = other.bytes;
        world = other.world;
        world.pixels = bytes.data();
        return *this;
    }

    int64_t stride() const { return world.row_bytes / 4 * 4; }
    uint8_t* pixel(int32_t x, int32_t y) { return bytes.data() + stride() * y + 4 * x; }
    const uint8_t* pixel(int32_t x, int32_t y) const { return bytes.data() + stride() * y + 4 * x; }
    bool is_pixel_byte(size_t offset) const {
        const auto s = static_cast<size_t>(stride());
        if (s == 0) return false;
        const size_t row = offset / s;
        return row < static_cast<size_t>(world.height) &&
               offset % s < static_cast<size_t>(world.width) * 4;
    }
    // Every byte outside the pixels still holds the guard pattern.
    bool guards_intact() const {
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (!is_pixel_byte(i) && bytes[i] != GUARD_FILL) return false;
        }
        return true;
    }
    template <typename Fill>
    void fill(Fill f) {
        for (int32_t y = 0; y < world.height; ++y) {
            for (int32_t x = 0; x < world.width; ++x) f(x, y, pixel(x, y));
        }
    }
};
