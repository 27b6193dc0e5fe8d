/* The host's drawing library (QuickDraw-style calls, imported by name from the host's
   drawing library) and the one GDI call that puts the panel's preview on screen. */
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

DRAW_API Ptr HOST_CALL NewPtrClear(int32_t byte_count);
DRAW_API void HOST_CALL DisposePtr(Ptr block);

DRAW_API Handle HOST_CALL Get1Resource(ResType type, int16_t id);
DRAW_API void HOST_CALL ReleaseResource(Handle resource);
DRAW_API void HOST_CALL DrawPicture(PicHandle picture, const Rect* destination);

DRAW_API OSErr HOST_CALL NewGWorld(GWorldPtr* surface, int16_t depth, const Rect* bounds,
                                   CTabHandle colors, GDHandle device, uint32_t flags);
DRAW_API void HOST_CALL DisposeGWorld(GWorldPtr surface);
DRAW_API void HOST_CALL GetGWorld(CGrafPtr* port, GDHandle* device);
DRAW_API void HOST_CALL SetGWorld(CGrafPtr port, GDHandle device);
DRAW_API PixMapHandle HOST_CALL GetPortPixMap(CGrafPtr port);
DRAW_API Boolean HOST_CALL LockPixels(PixMapHandle pixels);
DRAW_API void HOST_CALL UnlockPixels(PixMapHandle pixels);
DRAW_API const BitMap* HOST_CALL GetPortBitMapForCopyBits(CGrafPtr port);
DRAW_API void HOST_CALL CopyBits(const BitMap* source, const BitMap* destination,
                                 const Rect* source_rect, const Rect* destination_rect,
                                 int16_t mode, RgnHandle mask);

DRAW_API void HOST_CALL GetForeColor(RGBColor* color);
DRAW_API void HOST_CALL GetBackColor(RGBColor* color);
DRAW_API void HOST_CALL RGBForeColor(const RGBColor* color);
DRAW_API void HOST_CALL RGBBackColor(const RGBColor* color);

DRAW_API void HOST_CALL MacSetRect(Rect* rect, int16_t left, int16_t top, int16_t right,
                                   int16_t bottom);
DRAW_API void HOST_CALL MacOffsetRect(Rect* rect, int16_t dh, int16_t dv);
DRAW_API void HOST_CALL MacInsetRect(Rect* rect, int16_t dh, int16_t dv);
DRAW_API Boolean HOST_CALL MacPtInRect(Point point, const Rect* rect);
DRAW_API void HOST_CALL EraseRect(const Rect* rect);
DRAW_API void HOST_CALL MacFrameRect(const Rect* rect);
DRAW_API void HOST_CALL MacInvertRect(const Rect* rect);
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

GDI_API int GDI_CALL SetDIBitsToDevice(HDC dc, int x_dest, int y_dest, uint32_t width,
                                       uint32_t height, int x_src, int y_src, uint32_t start_scan,
                                       uint32_t scan_lines, const void* bits, const void* header,
                                       uint32_t color_use);

#ifdef __cplusplus
}
#endif

#endif
