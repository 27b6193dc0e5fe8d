// The row kernels for AVX2: eight pixels a vector, the lookups by hardware gathers.
#include "keying/matte_fast.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

// Everything below is compiled for AVX2 and is reached only when the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int W = 8;

    static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V set1(int32_t x) { return _mm256_set1_epi32(x); }
    static V set1_16(int16_t x) { return _mm256_set1_epi16(x); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V srli32(V a, int n) { return _mm256_srli_epi32(a, n); }
    static V slli32(V a, int n) { return _mm256_slli_epi32(a, n); }
    static V srai32(V a, int n) { return _mm256_srai_epi32(a, n); }
    static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V mullo32(V a, V b) { return _mm256_mullo_epi32(a, b); }
    static V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V min32(V a, V b) { return _mm256_min_epi32(a, b); }
    static V max32(V a, V b) { return _mm256_max_epi32(a, b); }
    // Within each 128-bit half, as the unpacks below undo it.
    static V pack32(V a, V b) { return _mm256_packus_epi32(a, b); }
    static V unpacklo16(V a) { return _mm256_unpacklo_epi16(a, _mm256_setzero_si256()); }
    static V unpackhi16(V a) { return _mm256_unpackhi_epi16(a, _mm256_setzero_si256()); }
    static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V mulhi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V div255_16(V a) {
        return _mm256_srli_epi16(
            _mm256_mulhi_epu16(a, _mm256_set1_epi16(static_cast<int16_t>(0x8081))), 7);
    }
    static V gather(const int32_t* table, V index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
    }
    // Reads the entry and the one after it as one word (indices stay below the table's last
    // entry), keeping the low half with its sign.
    static V gather_i16(const int16_t* table, V index) {
        const V pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
        return _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    }
};

#include "keying/matte_simd_kernels.h"

}  // namespace

extern const MatteKernels MATTE_KERNELS_AVX2 = MatteSimd<Avx2>::kernels();

#pragma GCC pop_options

#endif
