// Placeholder: replaced by the Lab conversion.
#include "color/lab.h"

int16_t GammaCurve[256];
int16_t LabCurve[LAB_CURVE_SIZE];
const int16_t rgb_to_xyz_matrix[3][3] = {
    {7751, 5452, 3181}, {4008, 11011, 1365}, {379, 2124, 13881}};

void build_gamma_curve(HostInput*, double) {}
void build_lab_curve() {}
void pixel_to_lab(uint8_t*) {}
int32_t image_to_lab(ImageWorld*) { return 0; }
