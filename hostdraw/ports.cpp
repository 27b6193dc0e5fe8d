// Ports: offscreen surfaces, window ports over the host's framebuffers, the current port and
// device, pixel maps and bitmaps, and each port's foreground and background colours.
#include <new>

#include "hostdraw/draw_internal.h"

namespace hostdraw {

namespace {

// NewGWorld returns the parameter code for null pointers and an empty rect; an unsupported depth,
// an oversized surface, a failed allocation and an injected fault all come back as the memory
// code.
constexpr OSErr DRAW_NO_ERROR = 0;
constexpr OSErr DRAW_PARAM_ERROR = -50;
constexpr OSErr DRAW_MEMORY_ERROR = -108;
// A surface larger than this is refused as out of memory rather than attempted.
constexpr size_t MAX_SURFACE_BYTES = size_t{256} << 20;

// Serials start at 1, so 0 can stand for "no port". The registry holds the port through a
// unique_ptr, so the returned reference stays good when the map grows, until the port is removed.
Port& add_port(std::unique_ptr<Port> port) {
    State& s = state();
    port->serial = s.next_serial++;
    Port& added = *port;
    s.ports.emplace(added.serial, std::move(port));
    return added;
}

// Undoes everything shared state holds for a port; the reference passed in is dead on return. The
// counts of surfaces and window ports are left to the callers, which know the kind.
void remove_port(Port& port) {
    State& s = state();
    if (s.current_port == port.serial) {
        // Nothing is current once the current port is gone; drawing then counts as misuse
        // instead of reaching freed pixels.
        s.current_port = 0;
        s.current_device = 0;
    }
    if (port.device_context != 0) {
        // SetDIBitsToDevice looks up the serial found here with at(), which throws for a missing
        // port, so this entry must never outlive the port.
        s.device_contexts.erase(port.device_context);
        close_device_context(port);
    }
    // A port may be disposed while locked; without this the host would read back a lock that no
    // UnlockPixels call could release.
    if (port.locked) --s.counts.locked_pixels;
    const uint64_t serial = port.serial;  // the port dies inside erase
    s.ports.erase(serial);
}

CGrafPtr port_token(const Port& port) {
    return reinterpret_cast<CGrafPtr>(make_token(port.serial, TAG_PORT));
}

}  // namespace

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

OSErr HOST_CALL NewGWorld(GWorldPtr* surface, int16_t depth, const Rect* bounds, CTabHandle,
                          GDHandle, uint32_t) {
    if (surface == nullptr) {
        misuse("NewGWorld", "null surface pointer");
        return DRAW_PARAM_ERROR;
    }
    *surface = nullptr;
    // The caller's pointer is already cleared by now, so each failure from here on leaves it null.
    if (fault_requested("NewGWorld")) return DRAW_MEMORY_ERROR;
    if (bounds == nullptr) {
        misuse("NewGWorld", "null bounds");
        return DRAW_PARAM_ERROR;
    }
    const Box box = box_of(*bounds);
    if (box.empty()) return DRAW_PARAM_ERROR;
    // One-bit surfaces are what the module asks for; 32-bit ones share the window ports'
    // layout and cost nothing more.  Other depths are not kept.
    if (depth != 1 && depth != 32) return DRAW_MEMORY_ERROR;

    auto port = std::make_unique<Port>();
    port->kind = PortKind::surface;
    port->depth = depth;
    port->left = box.left;
    port->top = box.top;
    port->width = box.right - box.left;
    port->height = box.bottom - box.top;
    // One-bit rows are rounded up to whole 32-bit words: a width of 33 gives (33 + 31) / 32 = 2
    // words, so 8 bytes.
    port->row_bytes = depth == 1 ? (port->width + 31) / 32 * 4 : port->width * 4;
    // Computed in 64 bits because a 32-bit surface 65535 pixels each way needs about 17 billion
    // bytes, which would wrap in 32.
    const uint64_t bytes = static_cast<uint64_t>(port->row_bytes) * port->height;
    if (bytes > MAX_SURFACE_BYTES) return DRAW_MEMORY_ERROR;
    try {
        // Zero bytes make a new one-bit surface all white, since a set bit is dark, but a new
        // 32-bit one all black.
        port->owned.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
        return DRAW_MEMORY_ERROR;
    }
    // Points into the port's own vector, so that vector must not be resized while the port lives.
    // Handing over the unique_ptr below does not move it.
    port->pixels = port->owned.data();
    const Port& added = add_port(std::move(port));
    ++state().counts.surfaces;
    *surface = port_token(added);
    return DRAW_NO_ERROR;
}

void HOST_CALL DisposeGWorld(GWorldPtr surface) {
    Port* port = require_port(surface, TAG_PORT, "DisposeGWorld");
    if (port == nullptr) return;
    if (port->kind != PortKind::surface) {
        misuse("DisposeGWorld", "a window port is not a surface");
        return;
    }
    remove_port(*port);
    --state().counts.surfaces;
}

// Each non-null argument is still filled in when the other is null. Having no current port is not
// misuse here: the null it yields can be passed back to SetGWorld.
void HOST_CALL GetGWorld(CGrafPtr* port, GDHandle* device) {
    const State& s = state();
    if (port == nullptr || device == nullptr) misuse("GetGWorld", "null argument");
    if (port != nullptr) {
        const Port* current = find_current_port();
        *port = current == nullptr ? nullptr : port_token(*current);
    }
    if (device != nullptr) *device = reinterpret_cast<GDHandle>(s.current_device);
}

void HOST_CALL SetGWorld(CGrafPtr port, GDHandle device) {
    State& s = state();
    if (port == nullptr) {
        // Restoring a saved "no port" is legitimate: the host may have had none current.
        s.current_port = 0;
        s.current_device = reinterpret_cast<uintptr_t>(device);
        return;
    }
    // A stale token changes neither the port nor the device, so drawing goes on in the port that
    // was current before.
    const Port* found = require_port(port, TAG_PORT, "SetGWorld");
    if (found == nullptr) return;
    s.current_port = found->serial;
    s.current_device = reinterpret_cast<uintptr_t>(device);
}

// The result is the same serial under another tag, so there is nothing to free, and it stops being
// recognised once the port is disposed.
PixMapHandle HOST_CALL GetPortPixMap(CGrafPtr port) {
    const Port* found = require_port(port, TAG_PORT, "GetPortPixMap");
    if (found == nullptr) return nullptr;
    return reinterpret_cast<PixMapHandle>(make_token(found->serial, TAG_PIXMAP));
}

Boolean HOST_CALL LockPixels(PixMapHandle pixels) {
    Port* port = require_port(pixels, TAG_PIXMAP, "LockPixels");
    if (port == nullptr) return 0;
    // A refused lock stands for purged pixels: the port is left unlocked.
    if (fault_requested("LockPixels")) return 0;
    // Only the change from unlocked to locked is counted, so the count is the number of locked
    // ports, which remove_port relies on.
    if (!port->locked) {
        port->locked = true;
        ++state().counts.locked_pixels;
    }
    return 1;
}

void HOST_CALL UnlockPixels(PixMapHandle pixels) {
    Port* port = require_port(pixels, TAG_PIXMAP, "UnlockPixels");
    if (port == nullptr) return;
    // A lock is a state, not a count (locking twice and unlocking once leaves the pixels
    // free), and unlocking pixels that are not locked is harmless.
    if (port->locked) {
        port->locked = false;
        --state().counts.locked_pixels;
    }
}

// The result is a token typed as a BitMap pointer; reading through it would touch an address that
// means nothing.
const BitMap* HOST_CALL GetPortBitMapForCopyBits(CGrafPtr port) {
    const Port* found = require_port(port, TAG_PORT, "GetPortBitMapForCopyBits");
    if (found == nullptr) return nullptr;
    return reinterpret_cast<const BitMap*>(make_token(found->serial, TAG_BITMAP));
}

// With no current port, misuse is counted and black is still written, the colour a new port starts
// with, so the caller never reads an unset value.
void HOST_CALL GetForeColor(RGBColor* color) {
    if (color == nullptr) {
        misuse("GetForeColor", "null colour");
        return;
    }
    const Port* port = require_current_port("GetForeColor");
    *color = port == nullptr ? RGBColor{0, 0, 0} : port->fore;
}

void HOST_CALL GetBackColor(RGBColor* color) {
    if (color == nullptr) {
        misuse("GetBackColor", "null colour");
        return;
    }
    const Port* port = require_current_port("GetBackColor");
    *color = port == nullptr ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : port->back;
}

void HOST_CALL RGBForeColor(const RGBColor* color) {
    if (color == nullptr) {
        misuse("RGBForeColor", "null colour");
        return;
    }
    Port* port = require_current_port("RGBForeColor");
    if (port != nullptr) port->fore = *color;
}

void HOST_CALL RGBBackColor(const RGBColor* color) {
    if (color == nullptr) {
        misuse("RGBBackColor", "null colour");
        return;
    }
    Port* port = require_current_port("RGBBackColor");
    if (port != nullptr) port->back = *color;
}

CGrafPtr HOST_CALL hd_new_window_port(uint8_t* pixels, int32_t width, int32_t height,
                                      int32_t row_bytes) {
    // Dividing row_bytes avoids the overflow that width * 4 could hit, and also refuses negative
    // values. For a width of 10, 40 bytes pass (40 / 4 = 10) and 39 do not (39 / 4 = 9). Longer,
    // padded rows are accepted.
    if (pixels == nullptr || width <= 0 || height <= 0 || row_bytes / 4 < width) {
        misuse("hd_new_window_port", "bad framebuffer");
        return nullptr;
    }
    auto port = std::make_unique<Port>();
    port->kind = PortKind::window;
    port->depth = 32;
    port->width = width;
    port->height = height;
    port->row_bytes = row_bytes;
    // The framebuffer is borrowed: removing the port does not free it, and the host must keep it
    // alive until then.
    port->pixels = pixels;
    State& s = state();
    Port& added = add_port(std::move(port));
    added.device_context = open_device_context(added);
    if (added.device_context == 0) {
        const uint64_t serial = added.serial;
        // A plain erase is enough, as the port has not yet been made current, counted or entered
        // in device_contexts.
        s.ports.erase(serial);
        return nullptr;
    }
    s.device_contexts.emplace(added.device_context, added.serial);
    ++s.counts.window_ports;
    return port_token(added);
}

void HOST_CALL hd_dispose_window_port(CGrafPtr port) {
    Port* found = require_port(port, TAG_PORT, "hd_dispose_window_port");
    if (found == nullptr) return;
    if (found->kind != PortKind::window) {
        misuse("hd_dispose_window_port", "a surface is not a window port");
        return;
    }
    remove_port(*found);
    --state().counts.window_ports;
}

// Gives 0 for a stale token and also for a surface, which never has a device context; neither
// counts as misuse.
uint32_t HOST_CALL hd_port_device_context(CGrafPtr port) {
    const Port* found = find_port(port, TAG_PORT);
    return found == nullptr ? 0 : found->device_context;
}

// Takes the port's local coordinates, so a port whose left is -5 has its first column at x = -5.
// Returns -1 for a stale token or a point outside, which no pixel value can equal.
int32_t HOST_CALL hd_port_pixel(CGrafPtr port, int32_t x, int32_t y) {
    const Port* found = find_port(port, TAG_PORT);
    if (found == nullptr) return -1;
    const Box box = port_box(*found);
    if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) return -1;
    const int32_t px = x - found->left;
    const int32_t py = y - found->top;
    // One-bit ports answer 1 for dark and 0 for light, not a colour.
    if (found->depth == 1) return get_bit(*found, px, py) ? 1 : 0;
    const uint8_t* p = pixel32(*found, px, py);
    // Packs the channels with red highest: stored bytes 0x10, 0x20, 0x30 (blue, green, red) give
    // 0x302010.
    return static_cast<int32_t>(p[2]) << 16 | static_cast<int32_t>(p[1]) << 8 | p[0];
}

// Either pointer may be null to skip that value; a stale token reports 0 by 0.
void HOST_CALL hd_port_size(CGrafPtr port, int32_t* width, int32_t* height) {
    const Port* found = find_port(port, TAG_PORT);
    if (width != nullptr) *width = found == nullptr ? 0 : found->width;
    if (height != nullptr) *height = found == nullptr ? 0 : found->height;
}

}  // extern "C"
