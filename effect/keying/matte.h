// The keying rule and the passes that apply it to the output image and the preview.
#pragma once

#include "keying/exact_divide.h"
#include "shell/effect_types.h"

namespace huesift {

// The product of the three memberships is the amount keyed out; alpha drops by it.
inline uint8_t key_alpha(uint32_t m1, uint32_t m2, uint32_t m3, uint32_t alpha) {
    uint32_t keyed = divide_by_65025(m1 * m2 * m3);
    return static_cast<uint8_t>(divide_by_255((255u - keyed) * alpha));
}

int32_t compute_preview_matte(HostInput* input, const uint8_t* table1, const uint8_t* table2,
                              const uint8_t* table3);
int32_t apply_matte_rgb(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output);
int32_t apply_matte_yuv(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output);
int32_t apply_matte_lab(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output);

}  // namespace huesift
