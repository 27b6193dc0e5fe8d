/* The host's drawing library (QuickDraw-style calls, imported by name from the host's
   drawing library) and the one GDI call that puts the panel's preview on screen.

   The rules of host/host_api.h hold here too: each call may be made during any call of main,
   on the host's thread; what a call makes (a block, a resource handle, a surface) is the
   module's, also across calls, until the call named gives it back.  The current port and
   device are the library's, shared with the host: the module saves them before it changes
   them and sets them back before it returns.  Rects are in the coordinates of the port they
   are drawn in. */
#ifndef HOST_DRAWING_H
#define HOST_DRAWING_H

#include "host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(HOSTDRAW_BUILDING)
#define DRAW_API __declspec(dllexport)
#else
#define DRAW_API __declspec(dllimport)
#endif
#define GDI_CALL __stdcall
#define GDI_API __declspec(dllimport)
#else
#define DRAW_API __attribute__((visibility("default")))
#define GDI_CALL
#define GDI_API DRAW_API
#endif

typedef CGrafPtr GWorldPtr; /* an offscreen surface is a port */
typedef struct OpaqueGDevice** GDHandle;
typedef struct OpaquePixMap** PixMapHandle;
typedef struct OpaqueColorTable** CTabHandle;
typedef struct OpaqueRegion** RgnHandle;
typedef struct BitMap BitMap; /* the drawing library's own; only passed to CopyBits */
typedef Handle PicHandle;
typedef uint32_t ResType;

#define COPY_MODE_SOURCE 0

/* ---- Memory and resources ------------------------------------------------------------- */
/* NewPtrClear(byte_count) -> a block of that many zero bytes, or null when there is no
   memory; the module's until DisposePtr. */
DRAW_API Ptr HOST_CALL NewPtrClear(int32_t byte_count);
/* DisposePtr(block): frees a block from NewPtrClear. */
DRAW_API void HOST_CALL DisposePtr(Ptr block);

/* Get1Resource(type, id) -> a handle of the calling module's own resource of that type and id
   (its bytes, in a block of the library's), or null when there is none; the module's until
   ReleaseResource. */
DRAW_API Handle HOST_CALL Get1Resource(ResType type, int16_t id);
/* ReleaseResource(resource): gives back a handle from Get1Resource. */
DRAW_API void HOST_CALL ReleaseResource(Handle resource);
/* DrawPicture(picture, destination): draws a picture resource from Get1Resource into
   `destination` of the current port. */
DRAW_API void HOST_CALL DrawPicture(PicHandle picture, const Rect* destination);

/* ---- Ports and surfaces ---------------------------------------------------------------- */
/* NewGWorld(surface, depth, bounds, 0, 0, 0) -> an OSErr, 0 for success.
   Makes an offscreen surface, a port of `depth` bits per pixel covering `bounds`, cleared,
   and stores it in `*surface` (null after a failure); the module's until DisposeGWorld. */
DRAW_API OSErr HOST_CALL NewGWorld(GWorldPtr* surface, int16_t depth, const Rect* bounds,
                                   CTabHandle colors, GDHandle device, uint32_t flags);
/* DisposeGWorld(surface): frees a surface from NewGWorld; if it was current, none is. */
DRAW_API void HOST_CALL DisposeGWorld(GWorldPtr surface);
/* GetGWorld(port, device): stores the current port and device (either may be null).
   SetGWorld(port, device): makes them current; a null port leaves none current. */
DRAW_API void HOST_CALL GetGWorld(CGrafPtr* port, GDHandle* device);
DRAW_API void HOST_CALL SetGWorld(CGrafPtr port, GDHandle device);
/* GetPortPixMap(port) -> the port's pixel map, the port's, valid while the port lives. */
DRAW_API PixMapHandle HOST_CALL GetPortPixMap(CGrafPtr port);
/* LockPixels(pixels) -> true when the pixels are now fixed in memory and may be drawn into;
   UnlockPixels(pixels) lets them move again. */
DRAW_API Boolean HOST_CALL LockPixels(PixMapHandle pixels);
DRAW_API void HOST_CALL UnlockPixels(PixMapHandle pixels);
/* GetPortBitMapForCopyBits(port) -> the port's bitmap for CopyBits, the port's, valid while
   the port lives. */
DRAW_API const BitMap* HOST_CALL GetPortBitMapForCopyBits(CGrafPtr port);
/* CopyBits(source, destination, source_rect, destination_rect, COPY_MODE_SOURCE, null):
   copies `source_rect` of one bitmap into `destination_rect` of another, scaled when the
   rects differ.  A one-bit source gives the current port's foreground colour for its set bits
   and its background colour for the clear ones. */
DRAW_API void HOST_CALL CopyBits(const BitMap* source, const BitMap* destination,
                                 const Rect* source_rect, const Rect* destination_rect,
                                 int16_t mode, RgnHandle mask);

/* The current port's foreground and background colours: read into, and set from, a colour
   of the caller's. */
DRAW_API void HOST_CALL GetForeColor(RGBColor* color);
DRAW_API void HOST_CALL GetBackColor(RGBColor* color);
DRAW_API void HOST_CALL RGBForeColor(const RGBColor* color);
DRAW_API void HOST_CALL RGBBackColor(const RGBColor* color);

/* ---- Rects and drawing ----------------------------------------------------------------- */
/* Arithmetic on a rect of the caller's: set it, move it by (dh, dv), or move each side
   inward by dh and dv (outward when negative). */
DRAW_API void HOST_CALL MacSetRect(Rect* rect, int16_t left, int16_t top, int16_t right,
                                   int16_t bottom);
DRAW_API void HOST_CALL MacOffsetRect(Rect* rect, int16_t dh, int16_t dv);
DRAW_API void HOST_CALL MacInsetRect(Rect* rect, int16_t dh, int16_t dv);
/* MacPtInRect(point, rect) -> true when the point lies inside (bottom and right exclusive). */
DRAW_API Boolean HOST_CALL MacPtInRect(Point point, const Rect* rect);
/* On the current port: fill the rect with the background colour, outline it one pixel wide
   in the foreground colour, or invert its pixels. */
DRAW_API void HOST_CALL EraseRect(const Rect* rect);
DRAW_API void HOST_CALL MacFrameRect(const Rect* rect);
DRAW_API void HOST_CALL MacInvertRect(const Rect* rect);
/* StillDown() -> true while the mouse button that made the current click is still held.
   [during CMD_UI_EVENT, for a click] */
DRAW_API Boolean HOST_CALL StillDown(void);

/* ---- GDI -------------------------------------------------------------------------------- */
typedef struct HDC__* HDC;

#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

/* The 108-byte version-4 bitmap header. */
typedef struct BitmapV4Header {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bit_count;
    uint32_t compression;
    uint32_t size_image;
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t alpha_mask;
    uint32_t cs_type;
    int32_t endpoints[9];
    uint32_t gamma_red;
    uint32_t gamma_green;
    uint32_t gamma_blue;
} BitmapV4Header;

/* SetDIBitsToDevice(dc, ...) -> the number of scan lines set, 0 on failure: Windows GDI's own
   call.  `dc` comes from port_query and is valid during the event; the bits and the header
   are the caller's, read during the call.  [during CMD_UI_EVENT] */
GDI_API int GDI_CALL SetDIBitsToDevice(HDC dc, int x_dest, int y_dest, uint32_t width,
                                       uint32_t height, int x_src, int y_src, uint32_t start_scan,
                                       uint32_t scan_lines, const void* bits, const void* header,
                                       uint32_t color_use);

#ifdef __cplusplus
}
#endif

#endif
