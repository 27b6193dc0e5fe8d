// The per-pixel Lab steps in the form the keying passes use inline.  Equal to pixel_to_lab
// for every colour (the tests check all of them).
#pragma once

#include "color/lab.h"

struct Lab {
    uint8_t l, a, b;
};

inline uint8_t clamp_byte(int32_t value) {
    return static_cast<uint8_t>(value > 255 ? 255 : (value < 0 ? 0 : value));
}

inline Lab lab_of(uint8_t red, uint8_t green, uint8_t blue) {
    const int32_t r = GammaCurve[red];
    const int32_t g = GammaCurve[green];
    const int32_t b = GammaCurve[blue];
    const int32_t fx = LabCurve[(7751 * r + 5452 * g + 3181 * b + 8192) >> 14];
    const int32_t fy = LabCurve[(4008 * r + 11011 * g + 1365 * b + 8192) >> 14];
    const int32_t fz = LabCurve[(379 * r + 2124 * g + 13881 * b + 8192) >> 14];
    return {static_cast<uint8_t>((fy + 8) >> 4),
            clamp_byte((((fx - fy) * 27694 + 131072) >> 18) + 128),
            clamp_byte((((fy - fz) * 22156 + 262144) >> 19) + 128)};
}
