// Placeholder: replaced by the matte passes.
#include "keying/matte.h"

int32_t compute_preview_matte(HostInput*, const uint8_t*, const uint8_t*, const uint8_t*) {
    return 0;
}
int32_t apply_matte_rgb(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*,
                        const uint8_t*, ImageWorld*) {
    return 0;
}
int32_t apply_matte_yuv(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*,
                        const uint8_t*, ImageWorld*) {
    return 0;
}
int32_t apply_matte_lab(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*,
                        const uint8_t*, ImageWorld*) {
    return 0;
}
