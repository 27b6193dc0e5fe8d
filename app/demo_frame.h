// The demo's green-screen frame, generated so the program needs no sample file: an unevenly
// lit green background, a soft-edged head-and-shoulders figure, fine hair strands and sensor
// noise. Deterministic: the same size gives the same picture on every run.
#pragma once

#include <cstdint>

#include "hostsim/image.h"

namespace huesift_app {

hostsim::RgbaImage make_demo_frame(int32_t width = 640, int32_t height = 480);

}  // namespace huesift_app
