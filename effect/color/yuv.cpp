// Placeholder: replaced by the YUV conversion.
#include "color/yuv.h"

int32_t build_yuv_tables(YuvHolder*) { return 0; }
void pixel_to_yuv(const YuvHolder*, uint8_t*) {}
int32_t image_to_yuv(ImageWorld*, const YuvHolder*) { return 0; }
