// Integer RGB to Lab: gamma curve, fixed-point matrix, lightness curve.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

constexpr int LAB_CURVE_SIZE = 4097;

// X, Y and Z from the linear red, green and blue (0..4095) in 14-bit fixed point, rounded to
// nearest.  Each row sums to 1.0 (16384), so the results stay within the lightness curve.
inline constexpr int32_t LAB_MATRIX[3][3] = {
    {7751, 5452, 3181}, {4008, 11011, 1365}, {379, 2124, 13881}};
constexpr int LAB_MATRIX_SHIFT = 14;
// a and b from differences of curve values, rounded to nearest and centred on 128:
// 27694 / 2^18 = 500 / (116 * 40.8) and 22156 / 2^19 = 200 / (116 * 40.8).
constexpr int32_t LAB_A_FACTOR = 27694;
constexpr int LAB_A_SHIFT = 18;
constexpr int32_t LAB_B_FACTOR = 22156;
constexpr int LAB_B_SHIFT = 19;

// Process-wide; rebuilt with identical contents at the start of every render in Lab.
extern int16_t GammaCurve[256];
extern int16_t LabCurve[LAB_CURVE_SIZE];

void build_gamma_curve(HostInput* input, double encoding_gamma);
void build_lab_curve();
void pixel_to_lab(uint8_t* pixel);
int32_t image_to_lab(ImageWorld* image);

}  // namespace huesift
