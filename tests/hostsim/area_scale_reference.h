// The host's area-weighted scaling written the straightforward way, pixel by pixel over every
// source pixel a destination pixel covers: the reference the host's own scaling must match.
#pragma once

#include "host/host_api.h"

namespace reference {

// Each destination pixel the exact area-weighted mean of the source pixels it covers, in
// integer arithmetic, rounded half up; 8- or 16-bit either side.  Both images must be valid.
void area_scale(const ImageWorld& source, ImageWorld& destination);

}  // namespace reference
