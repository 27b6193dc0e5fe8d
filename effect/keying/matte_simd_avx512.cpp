// The row kernels for AVX-512 with byte permutes (F, BW and VBMI): 64 pixels a block.
//
// A byte permute of two registers picks any of 128 bytes, so a 256-entry table is two
// permutes and a blend on the index's top bit, 64 bytes at a time: the range tables, and in
// Lab the gamma curve, looked up as its low and its high bytes and joined into the 16-bit pairs
// the matrix multiplies.  Lab's lightness curve is computed from its pieces
// (color/lab_pieces.h) by word permutes, 32 values at a time, not read.  The keying rule and
// the YUV sums are the shared steps of matte_simd_kernels.h.
#include "color/lab.h"
#include "keying/matte_fast.h"

#if defined(__x86_64__) || defined(__i386__)

// gcc 12's AVX-512 header makes its "undefined" registers by initialising a variable with
// itself, which its own uninitialised-use warnings report wherever an intrinsic is inlined;
// the state set here covers the header's lines.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>

// Everything below is compiled for AVX-512 and is reached only when the processor has it.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")

namespace huesift {

namespace {

// The lane operations of the shared steps this file uses: the keying rule and the YUV sums.
struct Avx512 {
    using V = __m512i;
    [[maybe_unused]] static constexpr int32_t BYTES = 64;

    static V set1_16(int16_t x) { return _mm512_set1_epi16(x); }
    static V and_(V a, V b) { return _mm512_and_si512(a, b); }
    static V or_(V a, V b) { return _mm512_or_si512(a, b); }
    static V add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V slli16(V a, int n) { return _mm512_slli_epi16(a, n); }
    static V srli16(V a, int n) { return _mm512_srli_epi16(a, n); }
    static V div255_16(V a) {
        return _mm512_mulhi_epu16(_mm512_add_epi16(a, _mm512_set1_epi16(1)),
                                  _mm512_set1_epi16(257));
    }
};

#include "keying/matte_simd_kernels.h"

using Shared = MatteSimd<Avx512>;
using V = __m512i;

constexpr int32_t BLOCK = 64;  // pixels a block: four registers of 16

// 64 byte indices as a register.
struct Pattern {
    alignas(64) uint8_t b[64];
};
V pattern(const Pattern& p) {
    return _mm512_load_si512(p.b);
}

// Byte c of the block's pixels in their order: bytes 4 j + c of the first two registers for
// j < 32, of the last two for the rest.
constexpr Pattern channel_pattern(int c) {
    Pattern p{};
    for (int j = 0; j < 64; ++j) p.b[j] = static_cast<uint8_t>(4 * (j % 32) + c);
    return p;
}
constexpr Pattern CHANNEL[4] = {channel_pattern(0), channel_pattern(1), channel_pattern(2),
                                channel_pattern(3)};
constexpr __mmask64 UPPER_HALF = 0xFFFFFFFF00000000ull;

// The bytes of every pixel of register k of a block, spread back: pixel i's alpha is byte
// `slot(k, i)` of a block's byte vector.
template <typename Slot>
constexpr Pattern spread_pattern(int k, Slot slot) {
    Pattern p{};
    for (int i = 0; i < 16; ++i) p.b[4 * i] = static_cast<uint8_t>(slot(k, i));
    return p;
}
constexpr int natural_slot(int k, int i) {
    return 16 * k + i;
}
constexpr Pattern SPREAD[4] = {spread_pattern(0, natural_slot), spread_pattern(1, natural_slot),
                               spread_pattern(2, natural_slot), spread_pattern(3, natural_slot)};
constexpr __mmask64 ALPHA_BYTES = 0x1111111111111111ull;

// A 256-entry byte table in four registers.
struct Table {
    V q[4];
};
Table load_table(const uint8_t* entries) {
    return {{_mm512_loadu_si512(entries), _mm512_loadu_si512(entries + 64),
             _mm512_loadu_si512(entries + 128), _mm512_loadu_si512(entries + 192)}};
}
// Every byte of `index` replaced by its entry; `top` holds the index bytes' top bits.
V lookup(const Table& t, V index, __mmask64 top) {
    return _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(t.q[0], index, t.q[1]),
                                  _mm512_permutex2var_epi8(t.q[2], index, t.q[3]));
}
V lookup(const Table& t, V index) {
    return lookup(t, index, _mm512_movepi8_mask(index));
}

struct Block {
    V pixels[4];
};
Block load_block(const uint8_t* in) {
    Block b;
    for (int k = 0; k < 4; ++k) b.pixels[k] = _mm512_loadu_si512(in + 64 * k);
    return b;
}
void store_block(uint8_t* out, const Block& b) {
    for (int k = 0; k < 4; ++k) _mm512_storeu_si512(out + 64 * k, b.pixels[k]);
}

// Byte c of every pixel of the block, through `order` (a channel pattern).
V gather_bytes(const Block& b, V order) {
    return _mm512_mask_blend_epi8(UPPER_HALF,
                                  _mm512_permutex2var_epi8(b.pixels[0], order, b.pixels[1]),
                                  _mm512_permutex2var_epi8(b.pixels[2], order, b.pixels[3]));
}

// Each pixel with its alpha replaced from `alpha`, laid out as `spread` says.
void store_keyed(uint8_t* out, const Block& b, V alpha, const Pattern (&spread)[4]) {
    for (int k = 0; k < 4; ++k) {
        _mm512_storeu_si512(out + 64 * k, _mm512_mask_permutexvar_epi8(b.pixels[k], ALPHA_BYTES,
                                                                       pattern(spread[k]), alpha));
    }
}

struct Tables {
    Table range[3];
};
Tables load_range_tables(const MatteLookups& t) {
    return {{load_table(t.table1), load_table(t.table2), load_table(t.table3)}};
}

__attribute__((always_inline)) inline V key_block(const Tables& tables, V c1, V c2, V c3, V alpha) {
    return Shared::key8(lookup(tables.range[0], c1), lookup(tables.range[1], c2),
                        lookup(tables.range[2], c3), alpha);
}

// A row's blocks, with the tables loaded once a row.
template <void (*Block)(const uint8_t*, uint8_t*, const Tables&)>
void keyed_row(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
    Shared::units<BLOCK, Tables, Block>(in, out, count, load_range_tables(t));
}

// ---- RGB and YUV ------------------------------------------------------------------------

void rgb_block(const uint8_t* in, uint8_t* out, const Tables& tables) {
    const Block b = load_block(in);
    store_keyed(
        out, b,
        key_block(tables, gather_bytes(b, pattern(CHANNEL[1])),
                  gather_bytes(b, pattern(CHANNEL[2])), gather_bytes(b, pattern(CHANNEL[3])),
                  gather_bytes(b, pattern(CHANNEL[0]))),
        SPREAD);
}

void yuv_block(const uint8_t* in, uint8_t* out, const Tables& tables) {
    const Block b = load_block(in);
    const V r = gather_bytes(b, pattern(CHANNEL[1]));
    const V g = gather_bytes(b, pattern(CHANNEL[2]));
    const V bl = gather_bytes(b, pattern(CHANNEL[3]));
    const Shared::Yuv16 e = Shared::yuv16(Shared::even(r), Shared::even(g), Shared::even(bl));
    const Shared::Yuv16 o = Shared::yuv16(Shared::odd(r), Shared::odd(g), Shared::odd(bl));
    store_keyed(out, b,
                key_block(tables, Shared::bytes_of(e.y, o.y), Shared::bytes_of(e.u, o.u),
                          Shared::bytes_of(e.v, o.v), gather_bytes(b, pattern(CHANNEL[0]))),
                SPREAD);
}

// ---- Lab ----------------------------------------------------------------------------------
//
// The curve indices come out of the matrix as 32-bit lanes, one register of 16 pixels at a
// time, and are packed to 16 bits two registers at a time; the curve values, L, a and b keep
// that order, in which byte 16 l + 4 k + j of a block's vector is pixel 4 l + j of register k
// (l the 16-byte lane).  The alphas are gathered into that order and spread back from it.
// The curve is computed from its pieces (color/lab_pieces.h), 32 values at a time.
//
// A block whose every pixel keeps its alpha, as its curve indices tell (MatteLookups), is
// copied.

constexpr int lab_slot(int k, int i) {
    return 16 * (i / 4) + 4 * k + i % 4;
}
constexpr Pattern LAB_SPREAD[4] = {spread_pattern(0, lab_slot), spread_pattern(1, lab_slot),
                                   spread_pattern(2, lab_slot), spread_pattern(3, lab_slot)};
// Alphas into that order: slots of registers 0 and 1 from the first pair, 2 and 3 from the
// second, with the same pattern.
constexpr Pattern lab_alpha_pattern() {
    Pattern p{};
    for (int s = 0; s < 64; ++s) {
        const int lane = s / 16, k = (s % 16) / 4, j = s % 4;
        p.b[s] = static_cast<uint8_t>(64 * (k % 2) + 16 * lane + 4 * j);
    }
    return p;
}
constexpr Pattern LAB_ALPHA = lab_alpha_pattern();
constexpr __mmask64 LAB_SECOND_PAIR = 0xFF00FF00FF00FF00ull;

// The gamma entries' bytes joined into (r, g) and (b, 1) 16-bit pairs in each pixel's lane.
constexpr Pattern pairs_pattern(bool blue) {
    Pattern p{};
    for (int j = 0; j < 16; ++j) {
        const int c = blue ? 3 : 1;
        p.b[4 * j] = static_cast<uint8_t>(4 * j + c);
        p.b[4 * j + 1] = static_cast<uint8_t>(64 + 4 * j + c);
        p.b[4 * j + 2] = static_cast<uint8_t>(blue ? 1 : 4 * j + 2);
        p.b[4 * j + 3] = static_cast<uint8_t>(blue ? 0 : 64 + 4 * j + 2);
    }
    return p;
}
constexpr Pattern RG_PAIRS = pairs_pattern(false);
constexpr Pattern B1_PAIRS = pairs_pattern(true);  // its bytes 2 and 3 are taken as they stand
constexpr __mmask64 PAIR_LOW_WORDS = 0x3333333333333333ull;

// A MatteRange on 32-bit lanes.
struct Range {
    V first, span;
};
Range range_of(const MatteRange& r) {
    return {_mm512_set1_epi32(r.first), _mm512_set1_epi32(static_cast<int32_t>(r.span))};
}
__mmask16 in_range(const Range& r, V v) {
    return _mm512_cmple_epu32_mask(_mm512_sub_epi32(v, r.first), r.span);
}

// The curve's pieces in registers, each table of 64 words in two.
struct Pieces {
    V direct[4], base[2], slope[2], bend[2], carry[8];
};
Pieces load_pieces(const LabPieces& p) {
    Pieces r;
    for (int k = 0; k < 4; ++k) r.direct[k] = _mm512_load_si512(p.direct + 32 * k);
    for (int k = 0; k < 2; ++k) {
        r.base[k] = _mm512_load_si512(p.base + 32 * k);
        r.slope[k] = _mm512_load_si512(p.slope + 32 * k);
        r.bend[k] = _mm512_load_si512(p.bend + 32 * k);
    }
    for (int k = 0; k < 8; ++k) r.carry[k] = _mm512_load_si512(p.carry + 32 * k);
    return r;
}
// Word `index` (bits 0..5 within a pair, bit 6 picking the pair) of a table in four registers.
V words_of(const V (&table)[4], V index) {
    return _mm512_mask_blend_epi16(_mm512_test_epi16_mask(index, _mm512_set1_epi16(64)),
                                   _mm512_permutex2var_epi16(table[0], index, table[1]),
                                   _mm512_permutex2var_epi16(table[2], index, table[3]));
}

// The curve's values at 32 indices (0..4095), as lab_pieces.h gives them.
__attribute__((always_inline)) inline V curve_values(const Pieces& p, V i) {
    const V run = _mm512_srli_epi16(i, 6);
    const V t = _mm512_and_si512(i, _mm512_set1_epi16(LAB_PIECE_LENGTH - 1));
    const V square8 = _mm512_slli_epi16(_mm512_mullo_epi16(t, t), 3);
    const V part = _mm512_srai_epi16(
        _mm512_add_epi16(
            _mm512_mullo_epi16(_mm512_permutex2var_epi16(p.slope[0], run, p.slope[1]), t),
            _mm512_mulhi_epi16(square8, _mm512_permutex2var_epi16(p.bend[0], run, p.bend[1]))),
        2);
    const V estimate = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_permutex2var_epi16(p.base[0], run, p.base[1]), part), 4);
    const V word = _mm512_srli_epi16(i, 4);
    const V carry_word =
        _mm512_mask_blend_epi16(_mm512_test_epi16_mask(word, _mm512_set1_epi16(128)),
                                words_of({p.carry[0], p.carry[1], p.carry[2], p.carry[3]}, word),
                                words_of({p.carry[4], p.carry[5], p.carry[6], p.carry[7]}, word));
    const V carry =
        _mm512_and_si512(_mm512_srlv_epi16(carry_word, _mm512_and_si512(i, _mm512_set1_epi16(15))),
                         _mm512_set1_epi16(1));
    return _mm512_mask_blend_epi16(_mm512_cmplt_epu16_mask(i, _mm512_set1_epi16(LAB_PIECES_DIRECT)),
                                   _mm512_add_epi16(estimate, carry), words_of(p.direct, i));
}

struct LabTables {
    Tables range;
    Table gamma_low, gamma_high;
    Range keyable_y, unkeyed_xy, unkeyed_yz;
    Pieces pieces;
};

struct Linear {
    V rg, b1;
};
Linear linear_pairs(const LabTables& t, V pixels) {
    const __mmask64 top = _mm512_movepi8_mask(pixels);
    const V low = lookup(t.gamma_low, pixels, top);
    const V high = lookup(t.gamma_high, pixels, top);
    return {_mm512_permutex2var_epi8(low, pattern(RG_PAIRS), high),
            _mm512_mask2_permutex2var_epi8(low, pattern(B1_PAIRS), PAIR_LOW_WORDS, high)};
}

// (c_r r + c_g g + c_b b + 8192) >> 14 on 32-bit lanes.
V matrix_row(const Linear& l, const int32_t (&row)[3]) {
    const V crg = _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(row[1]) << 16) |
                                                         static_cast<uint32_t>(row[0])));
    const V cb1 = _mm512_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(1 << (LAB_MATRIX_SHIFT - 1)) << 16) |
                             static_cast<uint32_t>(row[2])));
    return _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(l.rg, crg), _mm512_madd_epi16(l.b1, cb1)),
        LAB_MATRIX_SHIFT);
}

// a and b from curve values of 12 bits (as every curve the pieces follow has), whose
// differences fit 16 bits:
// floor((d k + 2^(s - 1)) / 2^s) = floor((floor(d k / 2^16) + 2^(s - 17)) / 2^(s - 16)), as
// the fraction dropped by the first floor cannot carry past the second.  The offset of 128
// joins the rounding term, and the byte packing holds a and b to 0..255.
template <int32_t FACTOR, int SHIFT>
V scaled_difference(V d0, V d1) {
    const V add = _mm512_set1_epi16((1 << (SHIFT - 17)) + (128 << (SHIFT - 16)));
    return _mm512_srai_epi16(
        _mm512_add_epi16(_mm512_mulhi_epi16(_mm512_sub_epi16(d0, d1), _mm512_set1_epi16(FACTOR)),
                         add),
        SHIFT - 16);
}

__attribute__((always_inline)) inline void lab_block(const uint8_t* in, uint8_t* out,
                                                     const LabTables& t) {
    const Block b = load_block(in);
    V x[4], y[4], z[4];
    __mmask16 keyable = 0;
    for (int k = 0; k < 4; ++k) {
        const Linear linear = linear_pairs(t, b.pixels[k]);
        x[k] = matrix_row(linear, LAB_MATRIX[0]);
        y[k] = matrix_row(linear, LAB_MATRIX[1]);
        z[k] = matrix_row(linear, LAB_MATRIX[2]);
        keyable |= in_range(t.keyable_y, y[k]) &
                   ~in_range(t.unkeyed_xy, _mm512_sub_epi32(x[k], y[k])) &
                   ~in_range(t.unkeyed_yz, _mm512_sub_epi32(y[k], z[k]));
    }
    if (keyable == 0) {
        if (out != in) store_block(out, b);
        return;
    }
    V l[2], a[2], bb[2];
    for (int h = 0; h < 2; ++h) {
        const V fx = curve_values(t.pieces, _mm512_packus_epi32(x[2 * h], x[2 * h + 1]));
        const V fy = curve_values(t.pieces, _mm512_packus_epi32(y[2 * h], y[2 * h + 1]));
        const V fz = curve_values(t.pieces, _mm512_packus_epi32(z[2 * h], z[2 * h + 1]));
        // L is stored as a byte: its low 8 bits.
        l[h] = _mm512_and_si512(_mm512_srli_epi16(_mm512_add_epi16(fy, _mm512_set1_epi16(8)), 4),
                                _mm512_set1_epi16(0xFF));
        a[h] = scaled_difference<LAB_A_FACTOR, LAB_A_SHIFT>(fx, fy);
        bb[h] = scaled_difference<LAB_B_FACTOR, LAB_B_SHIFT>(fy, fz);
    }
    const V alpha = _mm512_mask_blend_epi8(
        LAB_SECOND_PAIR, _mm512_permutex2var_epi8(b.pixels[0], pattern(LAB_ALPHA), b.pixels[1]),
        _mm512_permutex2var_epi8(b.pixels[2], pattern(LAB_ALPHA), b.pixels[3]));
    const V keyed =
        key_block(t.range, _mm512_packus_epi16(l[0], l[1]), _mm512_packus_epi16(a[0], a[1]),
                  _mm512_packus_epi16(bb[0], bb[1]), alpha);
    store_keyed(out, b, keyed, LAB_SPREAD);
}

// Reached only with the curve's pieces fitted (apply_matte_with).
void lab_row(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
    const LabTables tables = {load_range_tables(t),       load_table(t.gamma_low),
                              load_table(t.gamma_high),   range_of(t.lab_keyable_y),
                              range_of(t.lab_unkeyed_xy), range_of(t.lab_unkeyed_yz),
                              load_pieces(t.lab_pieces)};
    Shared::units<BLOCK, LabTables, lab_block>(in, out, count, tables);
}

constexpr MatteKernels kernels() {
    return {keyed_row<rgb_block>, keyed_row<yuv_block>, lab_row};
}

}  // namespace

extern const MatteKernels MATTE_KERNELS_AVX512 = kernels();

}  // namespace huesift

#pragma GCC pop_options

#endif
