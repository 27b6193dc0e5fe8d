// The keyed image over a background, for --composite, the demo and the server's viewers.
#pragma once

#include <cstdint>

#include "app/values.h"
#include "hostsim/image.h"

namespace huesift_app {

// The keyed image over the background: opaque colour, alpha 255. With `step` above 1, only
// every step-th pixel of every step-th row, each as in the whole composite (a viewer's
// reduced view: (width + step - 1) / step pixels across).
hostsim::RgbaImage composite_over(const hostsim::RgbaImage& keyed, const Background& background,
                                  int32_t step = 1);

}  // namespace huesift_app
