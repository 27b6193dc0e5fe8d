// The keying rules written out again on the test's side, in plain arithmetic and without any
// of the effect's code: membership tables, the YUV and Lab channel values of a colour, and the
// keyed alpha.  The one oracle of the tests: the effect's own functions, driven directly, and
// the loaded module, driven through the host, are both compared with these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/host_api.h"

namespace rules {

using Table = std::array<uint8_t, 256>;

// The membership of every channel value for one range: 255 inside, 0 outside, the quadratic
// border of width `fuzziness` in between.  The bounds may come in either order.
Table membership(int bound_a, int bound_b, int fuzziness);

struct Channels {
    uint8_t c1, c2, c3;
};
Channels yuv(uint8_t r, uint8_t g, uint8_t b);
Channels lab(uint8_t r, uint8_t g, uint8_t b);
// Lab for 1, YUV for 2, the colour itself for anything else.
Channels in_space(int space, uint8_t r, uint8_t g, uint8_t b);

// The alpha left after keying a pixel of alpha `alpha` with these memberships.
uint8_t keyed_alpha(uint8_t m1, uint8_t m2, uint8_t m3, uint8_t alpha);

// The parameter values a render keys with.
struct Settings {
    int space = 1;
    int fuzziness = 20;
    int bounds[6] = {127, 127, 127, 127, 127, 127};  // min1, max1, min2, max2, min3, max3
};

// The three tables of one set of settings.
struct Tables {
    Table t[3];
};
Tables tables_for(const Settings& settings);

// Pixels of an 8-bit world, packed four bytes a pixel, row after row (padding left out).
std::vector<uint8_t> packed_pixels(const ImageWorld& image);

// The frame the output pass must produce from `input` (packed alpha, red, green, blue).
std::vector<uint8_t> keyed_frame(const std::vector<uint8_t>& input, const Settings& settings);

// Packed pixels (alpha, then three channels) converted in place from RGB to the colour space.
void convert_in_place(std::vector<uint8_t>& pixels, int space);
// The grey matte of a converted preview: bytes 1 to 3 the keyed alpha, byte 0 as `alpha0`
// (the matte's alpha byte is never written).
std::vector<uint8_t> preview_matte(const std::vector<uint8_t>& converted, const Settings& settings,
                                   uint8_t alpha0 = 0);

}  // namespace rules
