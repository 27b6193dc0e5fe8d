// Shared pieces of the drawing library's tests: a window port over a small framebuffer, a
// picture builder, a resource finder, a fault hook and a fixture that checks what a test left
// behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostdraw/draw_control.h"

namespace drawing_test {

inline constexpr ResType PICT = HOST_FOURCC('P', 'I', 'C', 'T');

// 0x00RRGGBB, as hd_port_pixel answers for a window port.
inline constexpr int32_t rgb(int r, int g, int b) {
    return r << 16 | g << 8 | b;
}

inline RGBColor color16(uint16_t r, uint16_t g, uint16_t b) {
    return RGBColor{r, g, b};
}

// A framebuffer of the host's layout (bytes blue, green, red, unused; top row first) with a
// window port over it.  Every pixel starts as `fill` (or as `pattern` gives it) with the
// unused byte 0x77, so that untouched pixels and untouched unused bytes are recognisable.
// The pixels are in place before the port is made: a port may take its first picture from
// the buffer and read the screen back only through hd_port_pixel.
struct Window {
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    std::vector<uint8_t> pixels;
    CGrafPtr port = nullptr;

    Window(int32_t w, int32_t h, const std::function<int32_t(int32_t, int32_t)>& pattern,
           int32_t extra_bytes = 0)
        : width(w), height(h), row_bytes(w * 4 + extra_bytes) {
        pixels.assign(static_cast<size_t>(row_bytes) * h, 0xEE);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) set(x, y, pattern(x, y));
        }
        port = hd_new_window_port(pixels.data(), w, h, row_bytes);
    }
    Window(int32_t w, int32_t h, int32_t fill = rgb(0x11, 0x22, 0x33), int32_t extra_bytes = 0)
        : Window(
              w, h, [fill](int32_t, int32_t) { return fill; }, extra_bytes) {}
    ~Window() {
        if (port != nullptr) hd_dispose_window_port(port);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    uint8_t* at(int32_t x, int32_t y) {
        return &pixels[static_cast<size_t>(y) * row_bytes + x * 4];
    }
    // Before the port is made only (see above).
    void set(int32_t x, int32_t y, int32_t color) {
        uint8_t* p = at(x, y);
        p[0] = static_cast<uint8_t>(color);
        p[1] = static_cast<uint8_t>(color >> 8);
        p[2] = static_cast<uint8_t>(color >> 16);
        p[3] = 0x77;
    }
    int32_t pixel(int32_t x, int32_t y) const { return hd_port_pixel(port, x, y); }
    // True when every unused byte and every padding byte past the row's pixels is as it was.
    bool spare_bytes_untouched() const {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = &pixels[static_cast<size_t>(y) * row_bytes];
            for (int32_t x = 0; x < width; ++x) {
                if (row[x * 4 + 3] != 0x77) return false;
            }
            for (int32_t b = width * 4; b < row_bytes; ++b) {
                if (row[b] != 0xEE) return false;
            }
        }
        return true;
    }
    // The port's pixels as text, one character per pixel through `legend` ('?' if unlisted).
    std::vector<std::string> text(const std::map<int32_t, char>& legend) const {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < height; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x) {
                const auto found = legend.find(pixel(x, y));
                row += found == legend.end() ? '?' : found->second;
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// A one-bit surface from NewGWorld, disposed at the end of its scope.
struct Surface {
    GWorldPtr world = nullptr;
    OSErr result = 0;
    Rect bounds;

    Surface(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t depth = 1)
        : bounds{top, left, bottom, right} {
        result = NewGWorld(&world, depth, &bounds, nullptr, nullptr, 0);
    }
    ~Surface() {
        if (world != nullptr) DisposeGWorld(world);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The surface's bits as text: '#' set, '.' clear, over its own coordinates.
    std::vector<std::string> text() const {
        std::vector<std::string> rows;
        for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
            std::string row;
            for (int32_t x = bounds.left; x < bounds.right; ++x) {
                row += hd_port_pixel(world, x, y) == 1 ? '#' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// Makes `port` current for the scope and puts the previous port and device back afterwards.
struct CurrentPort {
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    explicit CurrentPort(CGrafPtr port) {
        GetGWorld(&saved_port, &saved_device);
        SetGWorld(port, nullptr);
    }
    ~CurrentPort() { SetGWorld(saved_port, saved_device); }
};

struct Bgr {
    uint8_t blue, green, red;
};

// A picture in the layout DrawPicture reads: rows given top row first, stored bottom-up
// (or top-down when `top_down`), each padded to 4 bytes.
inline std::vector<uint8_t> make_picture(const std::vector<std::vector<Bgr>>& rows,
                                         const std::string& name = "Eyedroppers",
                                         bool top_down = false) {
    std::vector<uint8_t> out;
    auto put16 = [&](int32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](int64_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto height = static_cast<int32_t>(rows.size());
    const auto width = static_cast<int32_t>(rows.at(0).size());
    put16(3);
    for (char c : name) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
    put16(1);
    put16(0);
    put16(0);
    put16(height);
    put16(width);
    put32(40);
    put32(width);
    put32(top_down ? -height : height);
    put16(1);
    put16(24);
    put32(0);
    put32(0);
    put32(2834);
    put32(2834);
    put32(0);
    put32(0);
    const int32_t row_bytes = (width * 3 + 3) / 4 * 4;
    for (int32_t i = 0; i < height; ++i) {
        const auto& row = rows[static_cast<size_t>(top_down ? i : height - 1 - i)];
        for (const Bgr& p : row) {
            out.push_back(p.blue);
            out.push_back(p.green);
            out.push_back(p.red);
        }
        for (int32_t pad = width * 3; pad < row_bytes; ++pad) out.push_back(0);
    }
    return out;
}

// Resources served to Get1Resource, by type and id.
struct ResourceStore {
    std::map<std::pair<ResType, int16_t>, std::vector<uint8_t>> items;
    std::vector<std::pair<ResType, int16_t>> asked;

    static int HOST_CALL find(void* context, ResType type, int16_t id, const void** data,
                              uint32_t* size) {
        auto* store = static_cast<ResourceStore*>(context);
        store->asked.emplace_back(type, id);
        const auto found = store->items.find({type, id});
        if (found == store->items.end()) return 0;
        *data = found->second.data();
        *size = static_cast<uint32_t>(found->second.size());
        return 1;
    }
};

// Fails the calls named in `failing`, and records every call asked about.
struct FaultPlan {
    std::vector<std::string> failing;
    std::vector<std::string> asked;

    static int HOST_CALL hook(void* context, const char* call) {
        auto* plan = static_cast<FaultPlan*>(context);
        plan->asked.emplace_back(call);
        for (const std::string& name : plan->failing) {
            if (name == call) return 1;
        }
        return 0;
    }
};

// Loads bytes as a resource through a store of its own, for tests that need a picture handle.
struct LoadedResource {
    ResourceStore store;
    Handle handle = nullptr;
    explicit LoadedResource(std::vector<uint8_t> bytes, int16_t id = 128) {
        store.items[{PICT, id}] = std::move(bytes);
        hd_set_resource_finder(&ResourceStore::find, &store);
        handle = Get1Resource(PICT, id);
        hd_set_resource_finder(nullptr, nullptr);
    }
    ~LoadedResource() {
        if (handle != nullptr) ReleaseResource(handle);
    }
    LoadedResource(const LoadedResource&) = delete;
    LoadedResource& operator=(const LoadedResource&) = delete;
};

inline HdCounts counts() {
    HdCounts c{};
    hd_get_counts(&c);
    return c;
}

// Every test starts with no port current and no hooks, and must leave nothing alive behind
// and no misuse it did not expect (tests that provoke misuse say how much).
class DrawingTest : public ::testing::Test {
  protected:
    HdCounts before{};
    int32_t expected_misuse = 0;

    void SetUp() override {
        SetGWorld(nullptr, nullptr);
        hd_set_fault_hook(nullptr, nullptr);
        hd_set_resource_finder(nullptr, nullptr);
        hd_set_still_down(nullptr, nullptr);
        before = counts();
    }
    void TearDown() override {
        hd_set_fault_hook(nullptr, nullptr);
        hd_set_resource_finder(nullptr, nullptr);
        hd_set_still_down(nullptr, nullptr);
        SetGWorld(nullptr, nullptr);
        const HdCounts after = counts();
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.surfaces, before.surfaces);
        EXPECT_EQ(after.resources, before.resources);
        EXPECT_EQ(after.locked_pixels, before.locked_pixels);
        EXPECT_EQ(after.window_ports, before.window_ports);
        EXPECT_EQ(after.misuse - before.misuse, expected_misuse) << "last: " << hd_last_misuse();
    }
    int32_t misuse_so_far() const { return counts().misuse - before.misuse; }
};

}  // namespace drawing_test
