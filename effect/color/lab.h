// Integer RGB to Lab: gamma curve, fixed-point matrix, lightness curve.
#pragma once

#include "shell/effect_types.h"

constexpr int LAB_CURVE_SIZE = 4097;

// Process-wide; rebuilt with identical contents at the start of every render in Lab.
extern int16_t GammaCurve[256];
extern int16_t LabCurve[LAB_CURVE_SIZE];
extern const int16_t rgb_to_xyz_matrix[3][3];

void build_gamma_curve(HostInput* input, double encoding_gamma);
void build_lab_curve();
void pixel_to_lab(uint8_t* pixel);
int32_t image_to_lab(ImageWorld* image);
