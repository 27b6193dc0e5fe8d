// The record a frame's colour travels in at the precision it was read, and the conversions
// between it and the host's 8-bit layer.
//
// Thread safety: every function here is a pure function of its arguments; any number of threads
// may call them at once, on the same or on different pictures.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace media {

enum class SampleType : uint8_t {
    UINT8,   // 0..255
    UINT16,  // 0..65535
    HALF,    // IEEE binary16, stored as its bit pattern; 1.0 is white, any value allowed
    FLOAT,   // IEEE binary32; 1.0 is white, any value allowed
};

// "uint8", "uint16", "half", "float".
const char* sample_type_name(SampleType type);
// Bytes one sample takes: 1, 2, 2, 4.
int sample_bytes(SampleType type);

// Four interleaved channels R, G, B, A a pixel, rows packed, top row first. The samples live in
// the vector of their type: `samples8` for UINT8, `samples16` for UINT16 and HALF (bit
// patterns), `samples32` for FLOAT; the other two are empty.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    SampleType type = SampleType::UINT8;
    bool premultiplied = false;  // colour is multiplied by alpha
    bool has_alpha = false;      // the source had alpha; without, A holds opaque (1.0 / max)
    std::vector<uint8_t> samples8;
    std::vector<uint16_t> samples16;
    std::vector<float> samples32;
    // The colour space its colour channels hold: a name in the colour configuration, set as a
    // frame is read (app/colour.h); "" when not known yet.
    std::string colour_space;

    int64_t pixel_count() const { return int64_t(width) * height; }
};

// A picture of that size and type with every sample zero; empty for sizes that are not positive.
Picture make_picture(int32_t width, int32_t height, SampleType type);

// The host's 8-bit straight layer: bytes alpha, red, green, blue a pixel, rows packed, top row
// first (the layout of the host's own 8-bit image, so the pixels can be moved into it).
struct HostLayer {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The picture as the host's 8-bit straight layer. Per type, with c a colour and a the alpha
// sample of one pixel:
//   UINT8   straight: c. Premultiplied: a == 0 leaves c as it is; otherwise c * 255 / a
//           rounded to nearest, halves up, at most 255: min(255, (2 * c * 255 + a) / (2 * a)).
//   UINT16  first unpremultiplied in 16 bits as above (65535 for 255), then each sample v
//           (alpha too) becomes (v + 128) / 257, which is v / 257 rounded to nearest.
//   HALF,   alpha is clamped to 0..1 (NaN is 0); premultiplied colour is divided by that alpha
//   FLOAT   when it is above 0; then every sample v is clamped to 0..1 (NaN is 0) and becomes
//           floor(v * 255 + 0.5), computed exactly (in double precision).
// A picture without alpha gives alpha 255.
HostLayer to_host_layer(const Picture& picture);

// How to_host_layer_rows turns colour into bytes where the colour is converted first (into the
// space a layer is keyed in). Every colour sample is first made straight as to_host_layer makes
// it; then
//   - with `tables` (one a channel over every value of the picture's sample type: 256 entries
//     for uint8, 65536 for uint16 and for the bit patterns of half), the byte is the table's
//     entry for the straight sample;
//   - else, and for a half sample whose straight value is no half (premultiplied by an alpha
//     between 0 and 1), the straight value as a float (integers v / max) goes with its pixel's
//     other two through `convert`, which turns `count` RGB triples in place, and the result is
//     narrowed as to_host_layer narrows a float.
// Alpha is to_host_layer's.
struct LayerConversion {
    std::array<std::span<const uint8_t>, 3> tables;
    std::function<void(float* rgb, size_t count)> convert;
};
// Rows [first_row, first_row + rows) of the layer, into `layer` (already the picture's size).
// Any number of threads may fill bands of one layer at once.
void to_host_layer_rows(const Picture& picture, const LayerConversion& conversion, HostLayer& layer,
                        int32_t first_row, int32_t rows);

// How a picture is to be stored: its sample type and whether colour is premultiplied.
struct PictureFormat {
    SampleType type = SampleType::UINT8;
    bool premultiplied = false;
};

// The colour of `colour` with a new 8-bit alpha, in `format`. `argb` is a host layer of the
// same size (width * height * 4 bytes); only its alpha bytes (the first of each pixel) are
// used. Throws std::invalid_argument when the sizes differ.
//
// 1. Straight colour in the input's type: the colour as read, or, for a premultiplied input
//    with alpha, divided by its old alpha (integers: a == 0 leaves c, otherwise
//    min(max, (2 * c * max + a) / (2 * a)); half and float: divided when a > 0, in float, and
//    a half result rounded to nearest even).
// 2. That colour in the output type. The same type is passed through bit for bit (float values
//    above 1.0 and below 0, infinities and NaN included). Widening is exact: uint8 to uint16
//    c * 257, to float c / 255, uint16 to float c / 65535, half to float. Narrowing: uint16 to
//    uint8 (c + 128) / 257; half or float to an integer type clamps to 0..1 (NaN is 0) and
//    rounds half up, exactly; to half rounds to nearest even (from an integer source the exact
//    value c / max is rounded once).
// 3. The 8-bit alpha a in the output type: uint8 a, uint16 a * 257, float a / 255 (the float
//    nearest to it), half the half nearest to a / 255.
// 4. Premultiplied output multiplies colour by that alpha in the output type: uint8
//    (c * a + 127) / 255; uint16 (c * A + 32767) / 65535 with A = a * 257; both are the exact
//    product rounded to nearest (a tie cannot occur). Float: c * A in float. Half: the half
//    nearest to c * A (the float product of two halves is exact, so this is the correctly
//    rounded half product).
// The result has has_alpha set, `format.premultiplied` and the colour's colour_space.
Picture with_alpha(const Picture& colour, std::span<const uint8_t> argb, PictureFormat format);
// The same with an alpha of finer steps than 8 bits: one value a pixel (1.0 opaque), clamped
// to 0..1 (NaN is 0), in the output type as uint8 unit_to_uint8(v), uint16 unit_to_uint16(v),
// half float_to_half(v), float v; premultiplied as in step 4 with that alpha. Colour as in
// steps 1 and 2. Throws std::invalid_argument when the sizes differ.
Picture with_alpha(const Picture& colour, std::span<const float> alpha, PictureFormat format);

// The picture with straight colour in an integer type: uint8 stays uint8, the others become
// uint16. Premultiplied colour is divided by its alpha and the samples converted by steps 1
// and 2 of with_alpha; alpha is converted like colour. The colour space stays.
Picture straight_integer(const Picture& picture);
// The picture with straight float colour: premultiplied colour divided by its alpha by step 1
// of with_alpha, then widened exactly (uint8 c / 255, uint16 c / 65535, half as it is); alpha
// widened alike.
Picture straight_float(const Picture& picture);

// Single-sample forms of the rules above, for callers and tests.
uint16_t float_to_half(float value);    // round to nearest even
uint16_t double_to_half(double value);  // round to nearest even, in one rounding
float half_to_float(uint16_t half);
uint8_t unit_to_uint8(double value);    // clamp to 0..1 (NaN is 0), floor(v * 255 + 0.5)
uint16_t unit_to_uint16(double value);  // clamp to 0..1 (NaN is 0), floor(v * 65535 + 0.5)
inline uint8_t uint16_to_uint8(uint16_t v) {
    return static_cast<uint8_t>((v + 128u) / 257u);
}

}  // namespace media
