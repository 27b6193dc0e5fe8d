// Window ports on Windows: each port's device context is a real memory device context with a
// DIB section selected into it, so the module's SetDIBitsToDevice call goes to gdi32 itself.
//
// The DIB section is the view's framebuffer from then on: top-down, 32 bits a pixel, bytes
// blue, green, red, unused, the layout the host hands in.  The port draws into it (its pixels
// are re-pointed at the section's bits), so the drawing library's own calls and GDI's land in
// one place, and hd_port_pixel reads what is on screen.  The host's buffer gives the section
// its first picture; after that the host reads the screen through hd_port_pixel (its buffer
// may be gone before the port is disposed, so nothing is ever written back to it).
#include <cstring>
#include <unordered_map>

#include "hostdraw/draw_internal.h"
#include "hostdraw/win32/gdi_surface.h"

#if !defined(HOSTDRAW_PLATFORM_DEVICE_CONTEXTS)
#error "this file replaces device_context.cpp: define HOSTDRAW_PLATFORM_DEVICE_CONTEXTS"
#endif

namespace hostdraw {

namespace {

struct WindowSurface {
    GdiSurface gdi;
    uint8_t* host_pixels = nullptr;  // the buffer the host handed in, restored at close
    int32_t host_row_bytes = 0;
};

// Keyed by port serial: the port record has no room for Windows handles.
std::unordered_map<uint64_t, WindowSurface>& surfaces() {
    static std::unordered_map<uint64_t, WindowSurface> the_surfaces;
    return the_surfaces;
}

}  // namespace

uint32_t open_device_context(Port& port) {
    WindowSurface s;
    if (!make_gdi_surface(port.width, port.height, s.gdi)) {
        misuse("hd_new_window_port", "no memory device context or DIB section for the port");
        return 0;
    }
    s.host_pixels = port.pixels;
    s.host_row_bytes = port.row_bytes;
    const int32_t row_bytes = port.width * 4;
    for (int32_t y = 0; y < port.height; ++y) {
        std::memcpy(s.gdi.bits + static_cast<size_t>(y) * row_bytes,
                    s.host_pixels + static_cast<size_t>(y) * s.host_row_bytes,
                    static_cast<size_t>(row_bytes));
    }
    port.pixels = s.gdi.bits;
    port.row_bytes = row_bytes;
    // A device context is a 32-bit handle here, so it fits what port_query hands out.
    const auto dc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.gdi.dc));
    surfaces()[port.serial] = s;
    return dc;
}

void close_device_context(Port& port) {
    const auto found = surfaces().find(port.serial);
    if (found == surfaces().end()) return;
    port.pixels = found->second.host_pixels;
    port.row_bytes = found->second.host_row_bytes;
    free_gdi_surface(found->second.gdi);
    surfaces().erase(found);
}

}  // namespace hostdraw
