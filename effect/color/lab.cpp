// Integer RGB to Lab: a gamma curve to a 12-bit linear value, a 14-bit fixed-point matrix to
// X, Y, Z, a lightness curve, and the a and b differences scaled to bytes around 128.
#include "color/lab.h"

#include <cmath>
#include <cstdlib>

#include "color/lab_steps.h"
#include "color/pixel_rows.h"

namespace huesift {

int16_t GammaCurve[256];
int16_t LabCurve[LAB_CURVE_SIZE];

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
    // All three channels are read before any is written, so converting in place is safe.
    const Lab lab = lab_of(pixel[1], pixel[2], pixel[3]);
    pixel[1] = lab.l;
    pixel[2] = lab.a;
    pixel[3] = lab.b;
}

int32_t image_to_lab(ImageWorld* image) {
    for_each_pixel(image, [](uint8_t* pixel) { pixel_to_lab(pixel); });
    return RESULT_OK;
}

}  // namespace huesift
