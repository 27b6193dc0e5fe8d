/*
 * Converts pictures of interleaved RGBA samples between 8-bit, 16-bit, half and float storage,
 * replaces their alpha, and narrows them to 8-bit ARGB layers. Public functions switch on the
 * runtime sample type and enter templates, so the loops over pixels carry no type tests. Colour
 * follows one order throughout: undo the old alpha in the source type, convert, then multiply by a
 * new alpha where asked. Layers can be made whole, or row by row through a colour conversion that
 * supplies lookup tables, a function over float RGB, or both. A picture's premultiplied flag
 * counts only together with has_alpha.
 */
#include "media/picture.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace media {
namespace {

// One sample type's storage and the rules that move values in and out of it.
template <SampleType T>
struct Sample;

template <>
struct Sample<SampleType::UINT8> {
    using Stored = uint8_t;
    // The value that stands for 1.0. Only the two integer types define it, so integer scaling
    // applied to half or float fails to compile.
    static constexpr uint32_t MAX = 255;
    static Stored* data(Picture& p) { return p.samples8.data(); }
    static const Stored* data(const Picture& p) { return p.samples8.data(); }
};
template <>
struct Sample<SampleType::UINT16> {
    using Stored = uint16_t;
    static constexpr uint32_t MAX = 65535;
    static Stored* data(Picture& p) { return p.samples16.data(); }
    static const Stored* data(const Picture& p) { return p.samples16.data(); }
};
// Shares samples16 with UINT16, so the picture's type alone tells whether the 16 bits are a number
// or a half's bit pattern.
template <>
struct Sample<SampleType::HALF> {
    using Stored = uint16_t;
    static Stored* data(Picture& p) { return p.samples16.data(); }
    static const Stored* data(const Picture& p) { return p.samples16.data(); }
};
template <>
struct Sample<SampleType::FLOAT> {
    using Stored = float;
    static Stored* data(Picture& p) { return p.samples32.data(); }
    static const Stored* data(const Picture& p) { return p.samples32.data(); }
};

constexpr bool is_integer(SampleType t) {
    return t == SampleType::UINT8 || t == SampleType::UINT16;
}

// A sample as a float value (white 1.0); exact for every type.
template <SampleType T>
float to_float(typename Sample<T>::Stored v) {
    if constexpr (T == SampleType::UINT8) return float(v) / 255.0f;
    if constexpr (T == SampleType::UINT16) return float(v) / 65535.0f;
    if constexpr (T == SampleType::HALF) return half_to_float(v);
    if constexpr (T == SampleType::FLOAT) return v;
}

// Straight colour from a premultiplied sample `c` with alpha `a`, in the same type.
template <SampleType T>
typename Sample<T>::Stored unpremultiply(typename Sample<T>::Stored c,
                                         typename Sample<T>::Stored a) {
    // Integer division rounded half up, with both sides doubled to stay whole: c = 64 with a = 128
    // gives (2 * 64 * 255 + 128) / 256 = 128.
    if constexpr (is_integer(T)) {
        // Nothing can be recovered at zero alpha, so the colour passes through unchanged and the
        // division by zero is avoided.
        if (a == 0) return c;
        constexpr uint64_t max = Sample<T>::MAX;
        // A colour larger than its alpha would exceed the range: 200 over 100 gives 510, held to
        // 255.
        return static_cast<typename Sample<T>::Stored>(
            std::min<uint64_t>(max, (2 * c * max + a) / (2 * uint64_t(a))));
    } else if constexpr (T == SampleType::HALF) {
        float af = half_to_float(a);
        // The test also fails for negative and NaN alpha, which leave the colour as it is. Unlike
        // the integer case the quotient is not clamped, so values above 1.0 survive.
        return af > 0.0f ? float_to_half(half_to_float(c) / af) : c;
    } else {
        return a > 0.0f ? c / a : c;
    }
}

// A straight sample converted from type In to type Out by the rules in the header.
template <SampleType In, SampleType Out>
typename Sample<Out>::Stored convert(typename Sample<In>::Stored v) {
    // The order of the branches matters: equal types and the two integer pairs are settled in
    // integer arithmetic before the general routes through float.
    if constexpr (In == Out) {
        return v;
    } else if constexpr (In == SampleType::UINT8 && Out == SampleType::UINT16) {
        // 257 maps the ends exactly: 255 * 257 = 65535, and 0 stays 0.
        return static_cast<uint16_t>(v * 257u);
    } else if constexpr (In == SampleType::UINT16 && Out == SampleType::UINT8) {
        return uint16_to_uint8(v);
    } else if constexpr (Out == SampleType::UINT8) {
        // Half and float sources are clipped here: below 0 and NaN become 0, above 1.0 becomes the
        // maximum. The same holds for the 16-bit branch that follows.
        return unit_to_uint8(to_float<In>(v));
    } else if constexpr (Out == SampleType::UINT16) {
        return unit_to_uint16(to_float<In>(v));
    } else if constexpr (Out == SampleType::HALF && is_integer(In)) {
        // The quotient is taken in double and rounded to half once; going through float would
        // round twice.
        return double_to_half(double(v) / Sample<In>::MAX);
    } else if constexpr (Out == SampleType::HALF) {
        return float_to_half(to_float<In>(v));
    } else {
        return to_float<In>(v);
    }
}

// The 8-bit alpha a in type T.
template <SampleType T>
typename Sample<T>::Stored alpha_from_byte(uint8_t a) {
    // Gives the same values as convert from UINT8, so an alpha byte and a colour byte of equal
    // value stay equal in the output type.
    if constexpr (T == SampleType::UINT8) return a;
    if constexpr (T == SampleType::UINT16) return static_cast<uint16_t>(a * 257u);
    if constexpr (T == SampleType::HALF) return double_to_half(a / 255.0);
    if constexpr (T == SampleType::FLOAT) return float(a) / 255.0f;
}

// An alpha value (1.0 opaque) in type T, clamped to 0..1 first (NaN is 0).
template <SampleType T>
typename Sample<T>::Stored alpha_from_unit(float a) {
    // Written as a > 0 so that NaN, for which every comparison is false, takes the zero branch.
    const float v = a > 0.0f ? std::min(a, 1.0f) : 0.0f;
    if constexpr (T == SampleType::UINT8) return unit_to_uint8(v);
    if constexpr (T == SampleType::UINT16) return unit_to_uint16(v);
    if constexpr (T == SampleType::HALF) return float_to_half(v);
    if constexpr (T == SampleType::FLOAT) return v;
}

// Colour `c` multiplied by `alpha`, both in type T.
template <SampleType T>
typename Sample<T>::Stored premultiply(typename Sample<T>::Stored c,
                                       typename Sample<T>::Stored alpha) {
    // Adding half the divisor rounds to nearest: 200 * 128 = 25600, plus 127, over 255 gives 100.
    if constexpr (T == SampleType::UINT8) return static_cast<uint8_t>((c * alpha + 127u) / 255u);
    // The cast matters: two uint16_t operands would multiply as int and overflow. Unsigned, the
    // largest case, 65535 * 65535 + 32767, still fits in 32 bits.
    if constexpr (T == SampleType::UINT16)
        return static_cast<uint16_t>((uint32_t(c) * alpha + 32767u) / 65535u);
    // A product of two halves is exact in float (11 bits times 11 bits fits in 24), so only the
    // step back to half rounds.
    if constexpr (T == SampleType::HALF)
        return float_to_half(half_to_float(c) * half_to_float(alpha));
    if constexpr (T == SampleType::FLOAT) return c * alpha;
}

// The new alpha of every pixel: the first byte of each ARGB pixel, or a value a pixel.
struct AlphaSource {
    // Exactly one of the two is filled, and an empty `values` selects the bytes. Both are views,
    // so the caller's data must stay alive during the call.
    std::span<const uint8_t> argb;
    std::span<const float> values;
};

template <SampleType In, SampleType Out>
void with_alpha_typed(const Picture& colour, AlphaSource source, bool premultiply_out,
                      Picture& out) {
    using InS = typename Sample<In>::Stored;
    using OutS = typename Sample<Out>::Stored;
    // An alpha byte has only 256 values, so each is converted once here instead of once a pixel.
    OutS alpha_table[256];
    for (int a = 0; a < 256; ++a) alpha_table[a] = alpha_from_byte<Out>(static_cast<uint8_t>(a));
    // Without alpha the fourth sample has no meaning, so it must not divide the colour even if the
    // flag says premultiplied.
    const bool unpremultiply_in = colour.premultiplied && colour.has_alpha;
    // Unambiguous because with_alpha_of returns before this point for an empty picture, so
    // `values` is empty only when bytes were given.
    const bool bytes = source.values.empty();
    const InS* s = Sample<In>::data(colour);
    OutS* d = Sample<Out>::data(out);
    const int64_t count = colour.pixel_count();
    for (int64_t i = 0; i < count; ++i, s += 4, d += 4) {
        const OutS alpha = bytes ? alpha_table[source.argb[size_t(i) * 4]]
                                 : alpha_from_unit<Out>(source.values[size_t(i)]);
        for (int k = 0; k < 3; ++k) {
            // The colour's old alpha is divided out and then discarded; the new one replaces it
            // rather than multiplying it. In 8 bits, 64 under old alpha 128 becomes 128 straight,
            // and under a new premultiplied alpha of 64 it is (128 * 64 + 127) / 255 = 32.
            InS c = unpremultiply_in ? unpremultiply<In>(s[k], s[3]) : s[k];
            OutS v = convert<In, Out>(c);
            d[k] = premultiply_out ? premultiply<Out>(v, alpha) : v;
        }
        d[3] = alpha;
    }
}

template <SampleType In>
void with_alpha_from(const Picture& colour, AlphaSource source, PictureFormat format,
                     Picture& out) {
    // Second half of the dispatch: the input type is already fixed as a template argument, and the
    // output type is chosen here.
    switch (format.type) {
        case SampleType::UINT8:
            return with_alpha_typed<In, SampleType::UINT8>(colour, source, format.premultiplied,
                                                           out);
        case SampleType::UINT16:
            return with_alpha_typed<In, SampleType::UINT16>(colour, source, format.premultiplied,
                                                            out);
        case SampleType::HALF:
            return with_alpha_typed<In, SampleType::HALF>(colour, source, format.premultiplied,
                                                          out);
        case SampleType::FLOAT:
            return with_alpha_typed<In, SampleType::FLOAT>(colour, source, format.premultiplied,
                                                           out);
    }
}

// Both forms of with_alpha end here, after checking that the source has a value for every pixel;
// the loops below index it without checks.
Picture with_alpha_of(const Picture& colour, AlphaSource source, PictureFormat format) {
    Picture out = make_picture(colour.width, colour.height, format.type);
    out.premultiplied = format.premultiplied;
    out.has_alpha = true;
    out.colour_space = colour.colour_space;
    // make_picture refused the size, so there are no samples to visit; the flags and colour space
    // are set all the same.
    if (out.width == 0) return out;
    switch (colour.type) {
        case SampleType::UINT8:
            with_alpha_from<SampleType::UINT8>(colour, source, format, out);
            break;
        case SampleType::UINT16:
            with_alpha_from<SampleType::UINT16>(colour, source, format, out);
            break;
        case SampleType::HALF:
            with_alpha_from<SampleType::HALF>(colour, source, format, out);
            break;
        case SampleType::FLOAT:
            with_alpha_from<SampleType::FLOAT>(colour, source, format, out);
            break;
    }
    return out;
}

template <SampleType T>
void to_host_layer_integer(const Picture& p, HostLayer& layer) {
    using S = typename Sample<T>::Stored;
    // Division happens in the picture's own type and narrowing to a byte follows, so a 16-bit
    // picture does not lose precision before the division.
    const bool unpremultiply_in = p.premultiplied && p.has_alpha;
    const S* s = Sample<T>::data(p);
    uint8_t* d = layer.pixels.data();
    const int64_t count = p.pixel_count();
    for (int64_t i = 0; i < count; ++i, s += 4, d += 4) {
        const S a = s[3];
        auto byte = [](S v) {
            if constexpr (T == SampleType::UINT8)
                return v;
            else
                return uint16_to_uint8(v);
        };
        // Alpha moves from last in the picture's pixel to first in the layer's, and a picture
        // without alpha becomes opaque.
        d[0] = p.has_alpha ? byte(a) : 255;
        for (int k = 0; k < 3; ++k)
            d[1 + k] = byte(unpremultiply_in ? unpremultiply<T>(s[k], a) : s[k]);
    }
}

template <SampleType T>
void to_host_layer_float(const Picture& p, HostLayer& layer) {
    const bool unpremultiply_in = p.premultiplied && p.has_alpha;
    const auto* s = Sample<T>::data(p);
    uint8_t* d = layer.pixels.data();
    const int64_t count = p.pixel_count();
    for (int64_t i = 0; i < count; ++i, s += 4, d += 4) {
        float a = p.has_alpha ? to_float<T>(s[3]) : 1.0f;
        // Alpha is brought into 0..1 before it divides the colour, so an alpha of 2.0 leaves the
        // colour as it is instead of halving it. The negated test also turns NaN into 0. This
        // differs from unpremultiply, which divides by the alpha as stored.
        if (!(a > 0.0f)) a = 0.0f;
        if (a > 1.0f) a = 1.0f;
        d[0] = unit_to_uint8(a);
        for (int k = 0; k < 3; ++k) {
            float c = to_float<T>(s[k]);
            // At zero alpha the colour is kept, as dividing would give infinity or NaN.
            if (unpremultiply_in && a > 0.0f) c /= a;
            d[1 + k] = unit_to_uint8(c);
        }
    }
}

// The layer's alpha byte of an alpha sample, as to_host_layer makes it.
template <SampleType T>
uint8_t layer_alpha(const Picture& p, typename Sample<T>::Stored a) {
    if (!p.has_alpha) return 255;
    // Integer alpha cannot leave its range, so only the float types need the clamp further down.
    if constexpr (is_integer(T)) {
        if constexpr (T == SampleType::UINT8)
            return a;
        else
            return uint16_to_uint8(a);
    } else {
        float v = to_float<T>(a);
        if (!(v > 0.0f)) v = 0.0f;
        return unit_to_uint8(v > 1.0f ? 1.0f : v);
    }
}

// Every half alpha's layer byte, made once: narrowing it in double precision costs more than
// the rest of a pixel.
const std::vector<uint8_t>& half_alpha_bytes() {
    // Indexed by the half's bit pattern: 0x3c00, which is 1.0, holds 255, and negative or NaN
    // patterns hold 0. All 65536 patterns have an entry, so any sample is a valid index. A
    // function-local static is built once even if several threads arrive together.
    static const std::vector<uint8_t> bytes = [] {
        // Carries no pixels; it only supplies has_alpha to layer_alpha, which would otherwise
        // answer 255 for everything.
        Picture alpha_of;
        alpha_of.has_alpha = true;
        std::vector<uint8_t> b(65536);
        for (uint32_t v = 0; v < 65536; ++v)
            b[v] = layer_alpha<SampleType::HALF>(alpha_of, uint16_t(v));
        return b;
    }();
    return bytes;
}

// Rows of the layer through the conversion's tables, the samples they cannot take gathered a
// row at a time for its `convert`.
template <SampleType T>
void converted_rows_by_table(const Picture& p, const LayerConversion& c, HostLayer& layer,
                             int32_t first_row, int32_t rows) {
    // The tables are indexed by the stored sample, a number for the integer types and a bit
    // pattern for half, without a bounds check. Each must therefore cover every value the type can
    // hold: 256 entries for 8 bits, 65536 for 16.
    const bool unpremultiply_in = p.premultiplied && p.has_alpha;
    if (!unpremultiply_in) {
        // Straight colour, the usual plate: every byte a lookup.
        const uint8_t* r = c.tables[0].data();
        const uint8_t* g = c.tables[1].data();
        const uint8_t* b = c.tables[2].data();
        const size_t first = size_t(first_row) * size_t(p.width);
        const size_t end = first + size_t(rows) * size_t(p.width);
        const auto* s = Sample<T>::data(p) + first * 4;
        uint8_t* d = layer.pixels.data() + first * 4;
        // Fetched once before the loop, so that the static's initialisation check is not repeated
        // for each pixel. Integer types do not use it.
        const uint8_t* alphas = T == SampleType::HALF ? half_alpha_bytes().data() : nullptr;
        for (size_t i = first; i < end; ++i, s += 4, d += 4) {
            if constexpr (T == SampleType::HALF)
                d[0] = p.has_alpha ? alphas[s[3]] : 255;
            else
                d[0] = layer_alpha<T>(p, s[3]);
            d[1] = r[s[0]];
            d[2] = g[s[1]];
            d[3] = b[s[2]];
        }
        return;
    }
    // `gathered` holds the RGB floats waiting for the conversion and `at` the column of each, so
    // the two stay in step, three floats to one entry. They are reused from row to row to save
    // allocations.
    std::vector<float> gathered;
    std::vector<size_t> at;
    for (int32_t y = first_row; y < first_row + rows; ++y) {
        const size_t row = size_t(y) * size_t(p.width);
        const auto* s = Sample<T>::data(p) + row * 4;
        uint8_t* d = layer.pixels.data() + row * 4;
        gathered.clear();
        at.clear();
        for (int32_t x = 0; x < p.width; ++x, s += 4, d += 4) {
            if constexpr (T == SampleType::HALF) {
                d[0] = p.has_alpha ? half_alpha_bytes()[s[3]] : 255;
                // Alpha strictly between 0 and 1, told by its bits: a positive half below 1.0.
                if (unpremultiply_in && s[3] > 0 && s[3] < 0x3c00) {
                    // Half colour divided by its alpha is in general no longer a half, so no table
                    // entry matches it and it goes to the function instead.
                    const float a = half_to_float(s[3]);
                    for (int k = 0; k < 3; ++k) gathered.push_back(half_to_float(s[k]) / a);
                    at.push_back(size_t(x));
                    // The loop header still advances both pointers, so skipping ahead keeps them
                    // on the right pixel.
                    continue;
                }
                // Here alpha is zero, negative, NaN or at least 1.0. The float route would divide
                // by nothing or by exactly 1 in these cases, so the stored colour can be looked up
                // directly.
                for (int k = 0; k < 3; ++k) d[1 + k] = c.tables[k][s[k]];
            } else {
                // An integer colour stays in its own type after the division, so it always has a
                // table entry and nothing is gathered.
                d[0] = layer_alpha<T>(p, s[3]);
                for (int k = 0; k < 3; ++k)
                    d[1 + k] = c.tables[k][unpremultiply_in ? unpremultiply<T>(s[k], s[3]) : s[k]];
            }
        }
        if (at.empty()) continue;
        // Converts in place, and its second argument counts pixels, not floats. The loop after it
        // reads the results from the same buffer.
        c.convert(gathered.data(), at.size());
        uint8_t* out = layer.pixels.data() + row * 4;
        for (size_t i = 0; i < at.size(); ++i)
            for (int k = 0; k < 3; ++k) out[at[i] * 4 + 1 + k] = unit_to_uint8(gathered[i * 3 + k]);
    }
}

// Rows of the layer with every colour converted by the conversion's `convert`.
template <SampleType T>
void converted_rows_by_function(const Picture& p, const LayerConversion& c, HostLayer& layer,
                                int32_t first_row, int32_t rows) {
    const bool unpremultiply_in = p.premultiplied && p.has_alpha;
    // One row of RGB floats, filled, converted in place and written out before the next row
    // begins.
    std::vector<float> rgb(size_t(p.width) * 3);
    for (int32_t y = first_row; y < first_row + rows; ++y) {
        const size_t row = size_t(y) * size_t(p.width);
        const auto* s = Sample<T>::data(p) + row * 4;
        uint8_t* d = layer.pixels.data() + row * 4;
        for (int32_t x = 0; x < p.width; ++x, s += 4) {
            // Integers are divided in their own type before becoming floats, the same rounding as
            // on the table route.
            if constexpr (is_integer(T)) {
                for (int k = 0; k < 3; ++k)
                    rgb[size_t(x) * 3 + k] =
                        to_float<T>(unpremultiply_in ? unpremultiply<T>(s[k], s[3]) : s[k]);
            } else {
                // The same clamp as in to_host_layer_float, so the two agree on which alpha
                // divides the colour.
                float a = p.has_alpha ? to_float<T>(s[3]) : 1.0f;
                if (!(a > 0.0f)) a = 0.0f;
                if (a > 1.0f) a = 1.0f;
                for (int k = 0; k < 3; ++k) {
                    float v = to_float<T>(s[k]);
                    if (unpremultiply_in && a > 0.0f) v /= a;
                    rgb[size_t(x) * 3 + k] = v;
                }
            }
        }
        c.convert(rgb.data(), size_t(p.width));
        // The first pass left `s` at the end of the row, so it is wound back to read the alphas;
        // `d` has not moved yet.
        s = Sample<T>::data(p) + row * 4;
        for (int32_t x = 0; x < p.width; ++x, s += 4, d += 4) {
            d[0] = layer_alpha<T>(p, s[3]);
            for (int k = 0; k < 3; ++k) d[1 + k] = unit_to_uint8(rgb[size_t(x) * 3 + k]);
        }
    }
}

template <SampleType T>
void converted_rows(const Picture& p, const LayerConversion& c, HostLayer& layer, int32_t first_row,
                    int32_t rows) {
    // Float samples have too many values for a table and go to the function every time. For the
    // others tables[0] speaks for all three, so they must be filled or left empty together.
    if constexpr (T != SampleType::FLOAT) {
        if (!c.tables[0].empty()) return converted_rows_by_table<T>(p, c, layer, first_row, rows);
    }
    converted_rows_by_function<T>(p, c, layer, first_row, rows);
}

template <SampleType In, SampleType Out>
void straight_typed(const Picture& p, Picture& out) {
    // Used for the alpha-preserving conversions: colour is made straight and then changes type.
    const bool unpremultiply_in = p.premultiplied && p.has_alpha;
    const auto* s = Sample<In>::data(p);
    auto* d = Sample<Out>::data(out);
    const int64_t count = p.pixel_count();
    for (int64_t i = 0; i < count; ++i, s += 4, d += 4) {
        for (int k = 0; k < 3; ++k)
            d[k] = convert<In, Out>(unpremultiply_in ? unpremultiply<In>(s[k], s[3]) : s[k]);
        // The fourth sample is carried over even when has_alpha is false, so its content then
        // means nothing more than it did in the source.
        d[3] = convert<In, Out>(s[3]);
    }
}

// The straight picture in type Out, from any type.
template <SampleType Out>
void straight_from(const Picture& p, Picture& out) {
    switch (p.type) {
        case SampleType::UINT8:
            return straight_typed<SampleType::UINT8, Out>(p, out);
        case SampleType::UINT16:
            return straight_typed<SampleType::UINT16, Out>(p, out);
        case SampleType::HALF:
            return straight_typed<SampleType::HALF, Out>(p, out);
        case SampleType::FLOAT:
            return straight_typed<SampleType::FLOAT, Out>(p, out);
    }
}

// Copies has_alpha and the colour space but not premultiplied, since the colour that results is
// straight.
Picture straight_as(const Picture& picture, SampleType type) {
    Picture out = make_picture(picture.width, picture.height, type);
    out.has_alpha = picture.has_alpha;
    out.colour_space = picture.colour_space;
    if (out.width == 0) return out;
    switch (type) {
        case SampleType::UINT8:
            straight_from<SampleType::UINT8>(picture, out);
            break;
        case SampleType::UINT16:
            straight_from<SampleType::UINT16>(picture, out);
            break;
        case SampleType::HALF:
            straight_from<SampleType::HALF>(picture, out);
            break;
        case SampleType::FLOAT:
            straight_from<SampleType::FLOAT>(picture, out);
            break;
    }
    return out;
}

}  // namespace

const char* sample_type_name(SampleType type) {
    switch (type) {
        case SampleType::UINT8:
            return "uint8";
        case SampleType::UINT16:
            return "uint16";
        case SampleType::HALF:
            return "half";
        case SampleType::FLOAT:
            return "float";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "?";
}

int sample_bytes(SampleType type) {
    return type == SampleType::UINT8 ? 1 : type == SampleType::FLOAT ? 4 : 2;
}

// Fills only the one vector that belongs to `type`, with zeros, so a new picture is black and
// transparent until written. A size of zero or less gives an empty picture that keeps its default
// type, which callers detect by a width of 0.
Picture make_picture(int32_t width, int32_t height, SampleType type) {
    Picture p;
    if (width <= 0 || height <= 0) return p;
    p.width = width;
    p.height = height;
    p.type = type;
    // Widened before multiplying, because width * height * 4 can overflow 32 bits.
    const size_t n = size_t(width) * size_t(height) * 4;
    switch (type) {
        case SampleType::UINT8:
            p.samples8.resize(n);
            break;
        case SampleType::UINT16:
        case SampleType::HALF:
            p.samples16.resize(n);
            break;
        case SampleType::FLOAT:
            p.samples32.resize(n);
            break;
    }
    return p;
}

uint16_t float_to_half(float value) {
    return imath_float_to_half(value);
}

uint16_t double_to_half(double value) {
    // Rounding to float first and then to half could round twice. Rounding to float "to odd"
    // (truncate, then set the lowest bit when anything was cut) keeps the information the
    // second rounding needs, as float has 13 more bits than half.
    float f = static_cast<float>(value);
    // Values that became infinite are left alone, since setting a bit would turn infinity into
    // NaN. When the cast rounded away from zero, nextafter steps back, which makes it a
    // truncation. Example: 1 + 2^-11 + 2^-40 becomes 1 + 2^-11 in float, a tie that half would
    // round down to 1.0; with the lowest bit set it lies above the tie and rounds up to 1 + 2^-10,
    // as it should.
    if (std::isfinite(f) && double(f) != value) {
        if (std::fabs(double(f)) > std::fabs(value)) f = std::nextafter(f, 0.0f);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bits |= 1;
        std::memcpy(&f, &bits, 4);
    }
    return float_to_half(f);
}

float half_to_float(uint16_t half) {
    return imath_half_to_float(half);
}

// Rounds half up after clamping: 0.5 gives floor(127.5 + 0.5) = 128. The negated first test sends
// NaN to 0, and infinity is caught by the second, so the cast receives only values within range.
uint8_t unit_to_uint8(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 255;
    return static_cast<uint8_t>(std::floor(value * 255.0 + 0.5));
}

// The same rule at 16 bits: 0.5 gives floor(32767.5 + 0.5) = 32768.
uint16_t unit_to_uint16(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 65535;
    return static_cast<uint16_t>(std::floor(value * 65535.0 + 0.5));
}

// Makes the whole layer with no colour conversion, allocating it itself; a picture without pixels
// gives an empty layer.
HostLayer to_host_layer(const Picture& picture) {
    HostLayer layer;
    if (picture.width <= 0 || picture.height <= 0) return layer;
    layer.width = picture.width;
    layer.height = picture.height;
    layer.pixels.resize(size_t(picture.pixel_count()) * 4);
    switch (picture.type) {
        case SampleType::UINT8:
            to_host_layer_integer<SampleType::UINT8>(picture, layer);
            break;
        case SampleType::UINT16:
            to_host_layer_integer<SampleType::UINT16>(picture, layer);
            break;
        case SampleType::HALF:
            to_host_layer_float<SampleType::HALF>(picture, layer);
            break;
        case SampleType::FLOAT:
            to_host_layer_float<SampleType::FLOAT>(picture, layer);
            break;
    }
    return layer;
}

// Writes into a layer that must already hold width * height * 4 bytes, and neither resizes it nor
// checks the row range. A call touches only the bytes of its own rows, so calls for separate
// ranges do not overlap.
void to_host_layer_rows(const Picture& picture, const LayerConversion& conversion, HostLayer& layer,
                        int32_t first_row, int32_t rows) {
    switch (picture.type) {
        case SampleType::UINT8:
            return converted_rows<SampleType::UINT8>(picture, conversion, layer, first_row, rows);
        case SampleType::UINT16:
            return converted_rows<SampleType::UINT16>(picture, conversion, layer, first_row, rows);
        case SampleType::HALF:
            return converted_rows<SampleType::HALF>(picture, conversion, layer, first_row, rows);
        case SampleType::FLOAT:
            return converted_rows<SampleType::FLOAT>(picture, conversion, layer, first_row, rows);
    }
}

Picture with_alpha(const Picture& colour, std::span<const uint8_t> argb, PictureFormat format) {
    // The pixel loop indexes this span unchecked, so a wrong size has to stop here.
    if (argb.size() != size_t(colour.pixel_count()) * 4)
        throw std::invalid_argument("alpha layer has " + std::to_string(argb.size() / 4) +
                                    " pixels, the picture " + std::to_string(colour.pixel_count()));
    // Leaving `values` empty is what tells the loop to read the bytes.
    return with_alpha_of(colour, {.argb = argb, .values = {}}, format);
}

// The matte has one float a pixel, and alpha_from_unit clamps each, so values outside 0..1 are
// accepted.
Picture with_alpha(const Picture& colour, std::span<const float> alpha, PictureFormat format) {
    if (alpha.size() != size_t(colour.pixel_count()))
        throw std::invalid_argument("the matte has " + std::to_string(alpha.size()) +
                                    " values, the picture " + std::to_string(colour.pixel_count()) +
                                    " pixels");
    return with_alpha_of(colour, {.argb = {}, .values = alpha}, format);
}

// 8-bit pictures stay 8-bit and every other type becomes 16-bit, so half and float colours are
// clipped to 0..1 on the way.
Picture straight_integer(const Picture& picture) {
    return straight_as(picture,
                       picture.type == SampleType::UINT8 ? SampleType::UINT8 : SampleType::UINT16);
}

// Keeps colours below 0 and above 1.0, unlike straight_integer.
Picture straight_float(const Picture& picture) {
    return straight_as(picture, SampleType::FLOAT);
}

}  // namespace media
