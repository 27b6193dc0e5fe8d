/*
 * Makes and frees a memory device context with a 32-bit DIB section selected into it.
 * make_gdi_surface clears the struct first and fills it only once each GDI step has worked,
 * undoing the earlier steps on failure. free_gdi_surface takes that same struct back and clears
 * it, so freeing it twice does nothing.
 */
#include "hostdraw/win32/gdi_surface.h"

#include <windows.h>

namespace hostdraw {

bool make_gdi_surface(int32_t width, int32_t height, GdiSurface& out) {
    out = GdiSurface{};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return false;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        DeleteDC(dc);
        return false;
    }
    // The bitmap the context came with is kept, because the section must be deselected before it
    // can be deleted.
    HGDIOBJ previous = SelectObject(dc, bitmap);
    if (previous == nullptr || previous == HGDI_ERROR) {
        DeleteObject(bitmap);
        DeleteDC(dc);
        return false;
    }
    out.dc = dc;
    out.bitmap = bitmap;
    out.previous = previous;
    out.bits = static_cast<uint8_t*>(bits);
    return true;
}

void free_gdi_surface(GdiSurface& surface) {
    if (surface.dc == nullptr) return;
    HDC dc = static_cast<HDC>(surface.dc);
    // GDI must be done with the section before it goes.
    GdiFlush();
    SelectObject(dc, static_cast<HGDIOBJ>(surface.previous));
    DeleteObject(static_cast<HGDIOBJ>(surface.bitmap));
    DeleteDC(dc);
    surface = GdiSurface{};
}

}  // namespace hostdraw
