// Integer RGB to YUV through nine byte tables per instance.
#pragma once

#include "shell/instance.h"

namespace huesift {

int32_t build_yuv_tables(YuvHolder* holder);
void pixel_to_yuv(const YuvHolder* holder, uint8_t* pixel);
int32_t image_to_yuv(ImageWorld* image, const YuvHolder* holder);

}  // namespace huesift
