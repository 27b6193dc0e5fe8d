// The row kernels for AVX2: 32 pixels a group.
#include "color/lab.h"
#include "keying/matte_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

// Everything below is compiled for AVX2 and is reached only when the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace huesift {

namespace {

// Supplies the 256-bit operations from which MatteSimd builds its row kernels. A row enters
// through the table at the end of the file, is split into byte vectors, looked up, keyed on 16-bit
// lanes and merged back. The record holds no state. Shuffles, unpacks and packs work inside each
// 16-byte half, so the kernels must pair them to keep lanes on their pixels.
struct Avx2 {
    using V = __m256i;
    static constexpr int32_t BYTES = 32;

    static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    // An aligned load, which faults off a 32-byte boundary; the 32-byte chunks of
    // MatteLookups::wide meet this through its alignas(64).
    static V chunk(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
    // The same 16 bytes in both halves.
    static V pattern(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5, int8_t b6,
                     int8_t b7, int8_t b8, int8_t b9, int8_t b10, int8_t b11, int8_t b12,
                     int8_t b13, int8_t b14, int8_t b15) {
        return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14,
                                b15, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13,
                                b14, b15);
    }
    static V zero() { return _mm256_setzero_si256(); }
    static V set1(int32_t x) { return _mm256_set1_epi32(x); }
    static V set1_16(int16_t x) { return _mm256_set1_epi16(x); }
    static V set1_8(int8_t x) { return _mm256_set1_epi8(x); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    // The first operand is the complemented one, ~a & b, so swapping the arguments changes the
    // result.
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static bool all_zero(V a) { return _mm256_testz_si256(a, a) != 0; }
    // An index byte with its top bit set gives zero, which merge uses; lookup masks its indices to
    // 0..15 first.
    static V shuffle8(V table, V index) { return _mm256_shuffle_epi8(table, index); }
    // Takes b where the mask byte's top bit is set and ignores the other seven, so lookup can pass
    // shifted indices unmasked.
    static V blendv8(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
    static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
    static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static V add8(V a, V b) { return _mm256_add_epi8(a, b); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V cmpeq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    // Unsigned, so a difference below a range's start wraps to a large value and fails the span
    // test.
    static V minu16(V a, V b) { return _mm256_min_epu16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V slli16(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V srli16(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V srai16(V a, int n) { return _mm256_srai_epi16(a, n); }
    // For 254, 255 * 257 = 65535 shifts down to 0; for 255, 256 * 257 = 65792 gives 1. An input of
    // 65535 would wrap to 0 in the addition.
    static V div255_16(V a) {
        return _mm256_mulhi_epu16(_mm256_add_epi16(a, _mm256_set1_epi16(1)),
                                  _mm256_set1_epi16(257));
    }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    static V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm256_max_epi32(a, b); }
};

#include "keying/matte_simd_kernels.h"

}  // namespace

// A namespace-scope const has internal linkage by default; extern makes this table visible to
// other translation units.
extern const MatteKernels MATTE_KERNELS_AVX2 = MatteSimd<Avx2>::kernels();

}  // namespace huesift

#pragma GCC pop_options

#endif
