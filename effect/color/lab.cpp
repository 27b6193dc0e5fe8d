// Integer RGB to Lab: a gamma curve to a 12-bit linear value, a 14-bit fixed-point matrix to
// X, Y, Z, a lightness curve, and the a and b differences scaled to bytes around 128.
#include "color/lab.h"

#include <cmath>
#include <cstdlib>

#include "color/pixel_rows.h"

int16_t GammaCurve[256];
int16_t LabCurve[LAB_CURVE_SIZE];
const int16_t rgb_to_xyz_matrix[3][3] = {
    {7751, 5452, 3181}, {4008, 11011, 1365}, {379, 2124, 13881}};

namespace {

constexpr int32_t LINEAR_MAX = 4095;

// The linear value of one gamma entry.  A correct power function gives 0..4095 here; any other
// answer from the host (negative, too large, not a number) is held to that range, because the
// matrix and the lightness lookup index with these values.
int16_t linear_entry(double scaled) {
    if (!(scaled >= 0.0)) return 0;
    if (scaled >= static_cast<double>(LINEAR_MAX)) return LINEAR_MAX;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));  // truncation, not rounding
}

}  // namespace

void build_gamma_curve(HostInput* input, double encoding_gamma) {
    const double exponent = 1.0 / encoding_gamma;
    const auto power = input->utils != nullptr ? input->utils->power : nullptr;
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        const double y = power != nullptr ? power(x, exponent) : std::pow(x, exponent);
        GammaCurve[i] = linear_entry(y * 4095.0);
    }
}

void build_lab_curve() {
    for (int i = 0; i < LAB_CURVE_SIZE; ++i) {
        const double t = i / 4096.0;
        const double lstar = t > 0.008856 ? 116.0 * std::cbrt(t) - 16.0 : 903.3 * t;
        // Lightness 100 is 4080; no entry lies near a rounding tie.
        LabCurve[i] = static_cast<int16_t>(std::lround(lstar * 40.8));
    }
}

void pixel_to_lab(uint8_t* pixel) {
    const int16_t(&m)[3][3] = rgb_to_xyz_matrix;
    // All three channels are read before any is written, so converting in place is safe.
    const int32_t r = GammaCurve[pixel[1]];
    const int32_t g = GammaCurve[pixel[2]];
    const int32_t b = GammaCurve[pixel[3]];
    // Adding 8192 rounds the 14-bit fixed-point products to nearest.
    const int32_t ix = (m[0][0] * r + m[0][1] * g + m[0][2] * b + 8192) >> 14;
    const int32_t iy = (m[1][0] * r + m[1][1] * g + m[1][2] * b + 8192) >> 14;
    const int32_t iz = (m[2][0] * r + m[2][1] * g + m[2][2] * b + 8192) >> 14;
    const int32_t fx = LabCurve[ix];
    const int32_t fy = LabCurve[iy];
    const int32_t fz = LabCurve[iz];
    const int32_t l = (fy + 8) >> 4;
    // 27694 / 2^18 = 500 / (116 * 40.8) and 22156 / 2^19 = 200 / (116 * 40.8).
    int32_t a = (((fx - fy) * 27694 + 131072) >> 18) + 128;
    int32_t bb = (((fy - fz) * 22156 + 262144) >> 19) + 128;
    if (a > 255) {
        a = 255;
    } else if (a < 0) {
        a = 0;
    }
    if (bb > 255) {
        bb = 255;
    } else if (bb < 0) {
        bb = 0;
    }
    pixel[1] = static_cast<uint8_t>(l);
    pixel[2] = static_cast<uint8_t>(a);
    pixel[3] = static_cast<uint8_t>(bb);
}

int32_t image_to_lab(ImageWorld* image) {
    for_each_pixel(image, [](uint8_t* pixel) { pixel_to_lab(pixel); });
    return 0;
}
