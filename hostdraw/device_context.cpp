// The default device contexts of window ports: numbers that name the port, never reused, so a
// stale one is recognised.  They start well away from 0 and fit the 32 bits a port query
// hands out.
#include "hostdraw/draw_internal.h"

#if !defined(HOSTDRAW_PLATFORM_DEVICE_CONTEXTS)

namespace hostdraw {

namespace {
uint32_t next_device_context = 0x0DC00001u;
}  // namespace

uint32_t open_device_context(Port&) {
    return next_device_context++;
}

void close_device_context(Port&) {}

}  // namespace hostdraw

#endif
