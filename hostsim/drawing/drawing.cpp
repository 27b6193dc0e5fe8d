// Placeholder: replaced by the drawing library.
#include "hostsim/drawing/draw_control.h"

extern "C" {
// A null answer is how this allocator says it has no memory, so callers take their failure path
// and DisposePtr has nothing to free.
Ptr NewPtrClear(int32_t) { return nullptr; }
void DisposePtr(Ptr) {}
Handle Get1Resource(ResType, int16_t) { return nullptr; }
void ReleaseResource(Handle) {}
void DrawPicture(PicHandle, const Rect*) {}
// The nonzero result reports failure and the world pointer is not written, so a caller must test
// the result before it uses that pointer.
OSErr NewGWorld(GWorldPtr*, int16_t, const Rect*, CTabHandle, GDHandle, uint32_t) { return -108; }
void DisposeGWorld(GWorldPtr) {}
// Neither output is written. A caller has to initialise both first, as EventScope does with its
// null port_ and device_, or it would hand stray values back to SetGWorld.
void GetGWorld(CGrafPtr*, GDHandle*) {}
void SetGWorld(CGrafPtr, GDHandle) {}
PixMapHandle GetPortPixMap(CGrafPtr) { return nullptr; }
Boolean LockPixels(PixMapHandle) { return 0; }
void UnlockPixels(PixMapHandle) {}
const BitMap* GetPortBitMapForCopyBits(CGrafPtr) { return nullptr; }
void CopyBits(const BitMap*, const BitMap*, const Rect*, const Rect*, int16_t, RgnHandle) {}
void GetForeColor(RGBColor*) {}
void GetBackColor(RGBColor*) {}
void RGBForeColor(const RGBColor*) {}
void RGBBackColor(const RGBColor*) {}
void MacSetRect(Rect*, int16_t, int16_t, int16_t, int16_t) {}
void MacOffsetRect(Rect*, int16_t, int16_t) {}
void MacInsetRect(Rect*, int16_t, int16_t) {}
Boolean MacPtInRect(Point, const Rect*) { return 0; }
void EraseRect(const Rect*) {}
void MacFrameRect(const Rect*) {}
void MacInvertRect(const Rect*) {}
// The button always reads as released, so a loop that tracks a drag while this is true ends at
// once.
Boolean StillDown(void) { return 0; }
int SetDIBitsToDevice(HDC, int, int, uint32_t, uint32_t, int, int, uint32_t, uint32_t, const void*,
                      const void*, uint32_t) {
    return 0;
}
void hd_set_resource_finder(HdFindResource, void*) {}
void hd_set_still_down(HdStillDown, void*) {}
void hd_set_fault_hook(HdFaultHook, void*) {}
void hd_get_counts(HdCounts*) {}
CGrafPtr hd_new_window_port(uint8_t*, int32_t, int32_t, int32_t) { return nullptr; }
void hd_dispose_window_port(CGrafPtr) {}
uint32_t hd_port_device_context(CGrafPtr) { return 0; }
int32_t hd_port_pixel(CGrafPtr, int32_t, int32_t) { return -1; }
// Width and height keep whatever the caller put there.
void hd_port_size(CGrafPtr, int32_t*, int32_t*) {}
}
