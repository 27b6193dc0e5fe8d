// The drawing library's shared inner state: the registry of ports, the current port, the
// hooks the host installed and the counts it reads back.  Nothing here is exported.
//
// Ports, their pixel maps and their bitmaps are handed out as opaque tokens, not as addresses:
// a token names a port by a serial number that is never reused, so a call on a disposed port
// is recognised (and counted as misuse) instead of touching freed or recycled memory.
#ifndef HOSTDRAW_DRAW_INTERNAL_H
#define HOSTDRAW_DRAW_INTERNAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostdraw/draw_control.h"

namespace hostdraw {

// What a token stands for: the same serial number gives a port, its pixel map and its bitmap.
enum TokenTag : uint32_t { TAG_PORT = 1, TAG_BITMAP = 2, TAG_PIXMAP = 3 };

enum class PortKind { surface, window };

// A drawing port: an offscreen surface (pixels owned here) or a window port over a
// framebuffer the host owns.  Depth 1: one bit a pixel, most significant bit first, set =
// dark.  Depth 32: bytes blue, green, red, unused; the unused byte is never written.
struct Port {
    uint64_t serial = 0;
    PortKind kind = PortKind::surface;
    int depth = 1;
    int32_t left = 0;  // local coordinates of the first pixel
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t row_bytes = 0;
    uint8_t* pixels = nullptr;
    std::vector<uint8_t> owned;
    RGBColor fore{0, 0, 0};
    RGBColor back{0xFFFF, 0xFFFF, 0xFFFF};
    bool locked = false;
    uint32_t device_context = 0;  // window ports only
};

// A rectangle in 32-bit arithmetic, so that clipping int16 rects never overflows.
struct Box {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    bool empty() const { return bottom <= top || right <= left; }
};

struct State {
    std::unordered_map<uint64_t, std::unique_ptr<Port>> ports;
    std::unordered_map<uint32_t, uint64_t> device_contexts;  // device context -> port serial
    uint64_t next_serial = 1;
    uint64_t current_port = 0;  // serial; 0 = none
    uintptr_t current_device = 0;

    HdFindResource finder = nullptr;
    void* finder_context = nullptr;
    HdStillDown still_down = nullptr;
    void* still_down_context = nullptr;
    HdFaultHook fault_hook = nullptr;
    void* fault_context = nullptr;
    HdMisuseHook misuse_hook = nullptr;
    void* misuse_context = nullptr;

    HdCounts counts{};
    std::string last_misuse;
};

State& state();

// Counts a call on a freed or unknown object (or another caller fault) and keeps its text.
void misuse(const char* call, const char* problem);

// Asks the host's fault hook whether `call` should fail this time.
bool fault_requested(const char* call);

uintptr_t make_token(uint64_t serial, TokenTag tag);
// The live port a token names with that tag, or null (no misuse counted here).
Port* find_port(const void* token, TokenTag tag);
// As find_port, counting misuse with `call` when the token names no live port.
Port* require_port(const void* token, TokenTag tag, const char* call);
// The current port, or null after counting misuse with `call` when there is none.
Port* require_current_port(const char* call);
Port* find_current_port();

Box box_of(const Rect& rect);
Box intersect(const Box& a, const Box& b);
Box port_box(const Port& port);  // the port's pixels in its local coordinates

// Pixel access in buffer coordinates (0, 0 = the first pixel); callers clip first.
bool get_bit(const Port& port, int32_t x, int32_t y);
void put_bit(Port& port, int32_t x, int32_t y, bool set);
uint8_t* pixel32(Port& port, int32_t x, int32_t y);
const uint8_t* pixel32(const Port& port, int32_t x, int32_t y);

// A colour as it lands in a port: 8 bits a channel.
struct Rgb8 {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};
Rgb8 rgb8_of(const RGBColor& color);
// The one-bit rule: a colour sets a one-bit pixel when its luminance is below half.
bool is_dark(const Rgb8& color);
// Writes a colour into any port: a bit by the dark rule, or the three colour bytes.
void put_color(Port& port, int32_t x, int32_t y, const Rgb8& color);
// The pixel's colour: a one-bit pixel reads as black when set, white when clear.
Rgb8 get_color(const Port& port, int32_t x, int32_t y);

// A window port's device context, made when the port is made and closed when it goes.  By
// default they are plain numbers that our SetDIBitsToDevice (gdi.cpp) looks up; a build that
// defines HOSTDRAW_PLATFORM_DEVICE_CONTEXTS supplies its own pair, over real device contexts.
// 0 means none could be made.
uint32_t open_device_context(Port& port);
void close_device_context(Port& port);

// The data of a live resource handle from Get1Resource; false (no misuse counted here) for
// any other handle.
bool resource_data(Handle handle, const uint8_t** data, uint32_t* size);

}  // namespace hostdraw

#endif
