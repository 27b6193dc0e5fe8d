// The row kernels for SSE4.1: four pixels a vector.  SSE4.1 has no gathers; the lookups read
// the tables one lane at a time.
#include "keying/matte_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

// Everything below is compiled for SSE4.1 and is reached only when the processor has it.
#pragma GCC push_options
#pragma GCC target("sse4.1")

namespace {

struct Sse41 {
    using V = __m128i;
    static constexpr int W = 4;

    // Needs no alignment, but all 16 bytes at p must be readable.
    static V load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V set1(int32_t x) { return _mm_set1_epi32(x); }
    static V set1_16(int16_t x) { return _mm_set1_epi16(x); }
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V srli32(V a, int n) { return _mm_srli_epi32(a, n); }
    static V slli32(V a, int n) { return _mm_slli_epi32(a, n); }
    static V srai32(V a, int n) { return _mm_srai_epi32(a, n); }
    static V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static V mullo32(V a, V b) { return _mm_mullo_epi32(a, b); }
    static V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static V min32(V a, V b) { return _mm_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm_max_epi32(a, b); }
    // Signed lanes saturate to 0..65535, so -5 becomes 0; a fills the low half.
    static V pack32(V a, V b) { return _mm_packus_epi32(a, b); }
    // Zero-extends, so a negative 16-bit lane would turn into a large positive one.
    static V unpacklo16(V a) { return _mm_unpacklo_epi16(a, _mm_setzero_si128()); }
    static V unpackhi16(V a) { return _mm_unpackhi_epi16(a, _mm_setzero_si128()); }
    static V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    // Exact unsigned x / 255 for every 16-bit x, as (x * 0x8081) >> 23: 254 gives 127 >> 7 = 0,
    // 255 gives 128 >> 7 = 1.
    static V div255_16(V a) {
        return _mm_srli_epi16(_mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
    }
    static V gather(const int32_t* table, V index) {
        return _mm_setr_epi32(table[_mm_cvtsi128_si32(index)], table[_mm_extract_epi32(index, 1)],
                              table[_mm_extract_epi32(index, 2)],
                              table[_mm_extract_epi32(index, 3)]);
    }
    // Sign-extends each entry and reads just its two bytes, so the table needs no padding at its
    // end.
    static V gather_i16(const int16_t* table, V index) {
        return _mm_setr_epi32(table[_mm_cvtsi128_si32(index)], table[_mm_extract_epi32(index, 1)],
                              table[_mm_extract_epi32(index, 2)],
                              table[_mm_extract_epi32(index, 3)]);
    }
};

#include "keying/matte_simd_kernels.h"

}  // namespace

// A namespace-scope const is internal by default; extern makes it linkable from other units.
extern const MatteKernels MATTE_KERNELS_SSE41 = MatteSimd<Sse41>::kernels();

#pragma GCC pop_options

#endif
