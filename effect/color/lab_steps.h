// The per-pixel Lab steps, inline: pixel_to_lab and the keying passes' portable kernel both
// convert through lab_of.
#pragma once

#include "color/lab.h"

namespace huesift {

struct Lab {
    uint8_t l, a, b;
};

inline uint8_t clamp_byte(int32_t value) {
    return static_cast<uint8_t>(value > 255 ? 255 : (value < 0 ? 0 : value));
}

// One matrix row applied to linear values: the index of its entry in the lightness curve.
inline int32_t lab_matrix_row(const int32_t (&row)[3], int32_t r, int32_t g, int32_t b) {
    return (row[0] * r + row[1] * g + row[2] * b + (1 << (LAB_MATRIX_SHIFT - 1))) >>
           LAB_MATRIX_SHIFT;
}

// L of a lightness-curve value, stored as a byte: the low 8 bits of the rounded lightness.
inline uint8_t lab_lightness(int32_t fy) {
    return static_cast<uint8_t>((fy + 8) >> 4);
}

// A scaled difference of two curve values, centred on 128 and held to a byte.
inline uint8_t lab_difference(int32_t d0, int32_t d1, int32_t factor, int shift) {
    return clamp_byte((((d0 - d1) * factor + (1 << (shift - 1))) >> shift) + 128);
}

inline Lab lab_of(uint8_t red, uint8_t green, uint8_t blue) {
    const int32_t r = GammaCurve[red];
    const int32_t g = GammaCurve[green];
    const int32_t b = GammaCurve[blue];
    const int32_t fx = LabCurve[lab_matrix_row(LAB_MATRIX[0], r, g, b)];
    const int32_t fy = LabCurve[lab_matrix_row(LAB_MATRIX[1], r, g, b)];
    const int32_t fz = LabCurve[lab_matrix_row(LAB_MATRIX[2], r, g, b)];
    return {lab_lightness(fy), lab_difference(fx, fy, LAB_A_FACTOR, LAB_A_SHIFT),
            lab_difference(fy, fz, LAB_B_FACTOR, LAB_B_SHIFT)};
}

}  // namespace huesift
