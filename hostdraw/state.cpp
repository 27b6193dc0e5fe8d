// The library's state, the host's hooks and counts, and the pixel helpers every call shares.
#include <algorithm>

#include "hostdraw/draw_internal.h"

namespace hostdraw {

namespace {
// Tokens start well away from small integers and step by 16, so that a stray number or a
// pointer of another kind is not mistaken for a port.
constexpr uintptr_t TOKEN_BASE = 0x5D000000u;
// A tag has to stay below this step, since find_port gets it back as the remainder of a division
// by 16.
constexpr uintptr_t TOKEN_STEP = 16;

// Made when the library is loaded, and so destroyed after every program and module linked
// against it: a host torn down by a static destructor still disposes its window ports here.
State the_state;
}  // namespace

State& state() {
    return the_state;
}

// The count and the text are set before the hook runs, so a hook that calls hd_get_counts or
// hd_last_misuse already sees this misuse.
void misuse(const char* call, const char* problem) {
    State& s = state();
    ++s.counts.misuse;
    s.last_misuse = std::string(call) + ": " + problem;
    if (s.misuse_hook != nullptr) s.misuse_hook(s.misuse_context, call, problem);
}

// With no hook set no fault is requested; any non-zero answer from the hook requests one.
bool fault_requested(const char* call) {
    const State& s = state();
    return s.fault_hook != nullptr && s.fault_hook(s.fault_context, call) != 0;
}

// Serial 3 with tag 1 gives 0x5D000000 + 48 + 1 = 0x5D000031.
uintptr_t make_token(uint64_t serial, TokenTag tag) {
    return TOKEN_BASE + static_cast<uintptr_t>(serial) * TOKEN_STEP + tag;
}

// Undoes make_token without reporting anything: 0x5D000031 is 49 past the base, so tag 1 and
// serial 3. The base is compared first because the unsigned subtraction would wrap for smaller
// values. A serial no longer in the map gives null.
Port* find_port(const void* token, TokenTag tag) {
    const auto value = reinterpret_cast<uintptr_t>(token);
    if (value < TOKEN_BASE || (value - TOKEN_BASE) % TOKEN_STEP != tag) return nullptr;
    const uint64_t serial = (value - TOKEN_BASE) / TOKEN_STEP;
    const auto found = state().ports.find(serial);
    return found == state().ports.end() ? nullptr : found->second.get();
}

// As find_port, but a failure is counted as misuse. The token is tried again under the three tags
// to tell an object of another kind from one that is gone.
Port* require_port(const void* token, TokenTag tag, const char* call) {
    Port* port = find_port(token, tag);
    if (port == nullptr) {
        if (token == nullptr) {
            misuse(call, "null argument");
        } else if (find_port(token, TAG_PORT) != nullptr ||
                   find_port(token, TAG_BITMAP) != nullptr ||
                   find_port(token, TAG_PIXMAP) != nullptr) {
            misuse(call, "object of the wrong kind");
        } else {
            misuse(call, "unknown or disposed object");
        }
    }
    return port;
}

// The current port is held as a serial, 0 for none, so a port that has left the map is found
// missing here rather than followed through a stale pointer.
Port* find_current_port() {
    const State& s = state();
    if (s.current_port == 0) return nullptr;
    const auto found = s.ports.find(s.current_port);
    return found == s.ports.end() ? nullptr : found->second.get();
}

Port* require_current_port(const char* call) {
    Port* port = find_current_port();
    if (port == nullptr) misuse(call, "no current port");
    return port;
}

Box box_of(const Rect& rect) {
    return Box{rect.top, rect.left, rect.bottom, rect.right};
}

// Boxes that do not meet give an inverted box, not an empty one at zero: columns 0 to 10 and 20 to
// 30 give left 20, right 10. Loops that run while x < right then do nothing.
Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
               std::min(a.right, b.right)};
}

// In the coordinates callers' rects use; bottom and right lie one past the last pixel.
Box port_box(const Port& port) {
    return Box{port.top, port.left, port.top + port.height, port.left + port.width};
}

// Takes buffer coordinates inside the port and checks no bounds. The leftmost pixel is the high
// bit: x = 10 reads byte 1, shifted right by 5.
bool get_bit(const Port& port, int32_t x, int32_t y) {
    const uint8_t byte = port.pixels[static_cast<size_t>(y) * port.row_bytes + x / 8];
    return (byte >> (7 - x % 8) & 1) != 0;
}

// Changes one bit and keeps its seven neighbours: x = 10 uses mask 0x20 in byte 1.
void put_bit(Port& port, int32_t x, int32_t y, bool set) {
    uint8_t& byte = port.pixels[static_cast<size_t>(y) * port.row_bytes + x / 8];
    const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = set ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// For ports of 4 bytes a pixel. The row is widened to size_t before it is multiplied, so large
// buffers do not overflow 32 bits.
uint8_t* pixel32(Port& port, int32_t x, int32_t y) {
    return port.pixels + static_cast<size_t>(y) * port.row_bytes + static_cast<size_t>(x) * 4;
}

const uint8_t* pixel32(const Port& port, int32_t x, int32_t y) {
    return port.pixels + static_cast<size_t>(y) * port.row_bytes + static_cast<size_t>(x) * 4;
}

// Keeps the high byte of each component: 0x80FF becomes 0x80.
Rgb8 rgb8_of(const RGBColor& color) {
    return Rgb8{static_cast<uint8_t>(color.red >> 8), static_cast<uint8_t>(color.green >> 8),
                static_cast<uint8_t>(color.blue >> 8)};
}

// The weights add up to 1000, so a grey of 127 (127000) is dark and one of 128 (128000) is not.
bool is_dark(const Rgb8& color) {
    return 299 * color.red + 587 * color.green + 114 * color.blue < 1000 * 128;
}

// On a 1-bit port a dark colour sets the bit. Otherwise the pixel's fourth byte is left as it was.
void put_color(Port& port, int32_t x, int32_t y, const Rgb8& color) {
    if (port.depth == 1) {
        put_bit(port, x, y, is_dark(color));
        return;
    }
    uint8_t* p = pixel32(port, x, y);
    p[0] = color.blue;
    p[1] = color.green;
    p[2] = color.red;
}

// A 1-bit port gives back plain black or white, whatever colour was put there.
Rgb8 get_color(const Port& port, int32_t x, int32_t y) {
    if (port.depth == 1) return get_bit(port, x, y) ? Rgb8{0, 0, 0} : Rgb8{255, 255, 255};
    const uint8_t* p = pixel32(port, x, y);
    return Rgb8{p[2], p[1], p[0]};
}

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

void HOST_CALL hd_set_resource_finder(HdFindResource finder, void* context) {
    state().finder = finder;
    state().finder_context = context;
}

void HOST_CALL hd_set_still_down(HdStillDown still_down, void* context) {
    state().still_down = still_down;
    state().still_down_context = context;
}

void HOST_CALL hd_set_fault_hook(HdFaultHook hook, void* context) {
    state().fault_hook = hook;
    state().fault_context = context;
}

void HOST_CALL hd_set_misuse_hook(HdMisuseHook hook, void* context) {
    state().misuse_hook = hook;
    state().misuse_context = context;
}

void HOST_CALL hd_get_counts(HdCounts* counts) {
    if (counts != nullptr) *counts = state().counts;
}

// The pointer leads into the state's own string, so it holds good only until the next misuse.
const char* HOST_CALL hd_last_misuse(void) {
    return state().last_misuse.c_str();
}

// With no callback set the button counts as up, so a loop that waits for its release ends.
Boolean HOST_CALL StillDown(void) {
    const State& s = state();
    if (s.still_down == nullptr) return 0;
    return s.still_down(s.still_down_context) != 0 ? 1 : 0;
}

}  // extern "C"
