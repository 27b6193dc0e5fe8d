// A memory device context with a top-down 32-bit DIB section selected into it: what a window
// port draws into on Windows.  Kept apart from the drawing library's own headers, whose GDI
// declarations stand in for <windows.h>.
#pragma once

#include <cstdint>

namespace hostdraw {

struct GdiSurface {
    void* dc = nullptr;        // HDC
    void* bitmap = nullptr;    // HBITMAP
    void* previous = nullptr;  // the bitmap the DC held before
    uint8_t* bits = nullptr;   // width * 4 bytes a row, top row first
};

// False (and nothing left open) when GDI cannot make the context or the section.
bool make_gdi_surface(int32_t width, int32_t height, GdiSurface& out);
void free_gdi_surface(GdiSurface& surface);

}  // namespace hostdraw
