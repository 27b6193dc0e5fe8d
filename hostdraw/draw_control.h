/* The host's side of the drawing library: what our host sets up and reads back.  The module
   never calls these; it sees only host/drawing.h. */
#ifndef HOSTDRAW_DRAW_CONTROL_H
#define HOSTDRAW_DRAW_CONTROL_H

#include "host/drawing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where Get1Resource finds the calling module's own resources.  Answers nonzero and fills
   data and size when the resource exists. */
typedef int(HOST_CALL* HdFindResource)(void* context, ResType type, int16_t id, const void** data,
                                       uint32_t* size);
DRAW_API void HOST_CALL hd_set_resource_finder(HdFindResource finder, void* context);

/* What StillDown answers: the mouse button of the current click. */
typedef Boolean(HOST_CALL* HdStillDown)(void* context);
DRAW_API void HOST_CALL hd_set_still_down(HdStillDown still_down, void* context);

/* Asked before every call that can fail ("NewPtrClear", "NewGWorld", "Get1Resource",
   "LockPixels"); a nonzero answer makes that call fail as it would when out of memory or when
   the resource is missing. */
typedef int(HOST_CALL* HdFaultHook)(void* context, const char* call);
DRAW_API void HOST_CALL hd_set_fault_hook(HdFaultHook hook, void* context);

/* Told of every misuse as it is counted (see HdCounts), with the call and the problem, so the
   host reports it where it happens.  A null hook: counted only. */
typedef void(HOST_CALL* HdMisuseHook)(void* context, const char* call, const char* problem);
DRAW_API void HOST_CALL hd_set_misuse_hook(HdMisuseHook hook, void* context);

/* What is alive, for the host's balance checks. */
typedef struct HdCounts {
    int32_t blocks;        /* NewPtrClear without DisposePtr */
    int32_t surfaces;      /* NewGWorld without DisposeGWorld */
    int32_t resources;     /* Get1Resource without ReleaseResource */
    int32_t locked_pixels; /* LockPixels without UnlockPixels */
    int32_t window_ports;  /* hd_new_window_port without hd_dispose_window_port */
    int32_t misuse;        /* calls on freed or unknown objects: always a module fault */
} HdCounts;
/* Misuse also counts the caller's other faults, each refused without harm: null arguments,
   drawing with no current port, a block written past its end (found when it is disposed), a
   malformed picture, a CopyBits mode other than 0 or with a mask, and SetDIBitsToDevice with
   an unknown device context or a header it cannot draw. */
DRAW_API void HOST_CALL hd_get_counts(HdCounts* counts);

/* The last misuse counted, as "call: problem" (empty when none yet), for the host's reports. */
DRAW_API const char* HOST_CALL hd_last_misuse(void);

/* A window port drawing into a framebuffer that the host owns: 32 bits a pixel, bytes blue,
   green, red, unused, top row first, row_bytes apart.  Its device context is a 32-bit value,
   as port_query hands it out; SetDIBitsToDevice draws into the framebuffer behind it.  The
   library writes only the blue, green and red bytes; the unused byte keeps what the host put
   there.  Bad arguments give null. */
DRAW_API CGrafPtr HOST_CALL hd_new_window_port(uint8_t* pixels, int32_t width, int32_t height,
                                               int32_t row_bytes);
DRAW_API void HOST_CALL hd_dispose_window_port(CGrafPtr port);
DRAW_API uint32_t HOST_CALL hd_port_device_context(CGrafPtr port);

/* A surface's pixel at (x, y) in its own coordinates: for a one-bit surface 1 when set
   (drawn in the foreground), else 0; for a window port its 0x00RRGGBB value. -1 outside. */
DRAW_API int32_t HOST_CALL hd_port_pixel(CGrafPtr port, int32_t x, int32_t y);
DRAW_API void HOST_CALL hd_port_size(CGrafPtr port, int32_t* width, int32_t* height);

#ifdef __cplusplus
}
#endif

#endif
