// Floor divisions of the keying rule as multiplications by a reciprocal constant, so that a
// pass can do them without a divide (and a vector unit, which has none, the same way).  Each
// is exact over the whole range the keying rule feeds it; the tests check every input.
#pragma once

#include <cstdint>

namespace huesift {

// floor(x / 65025) for 0 <= x <= 255 * 255 * 255.  2^47 / 65025 rounded up; its excess over
// 2^47 (31747) times the largest x stays below 2^47 / 65025, which keeps every quotient exact.
constexpr uint32_t DIV_65025_MULTIPLIER = 2164359683u;
constexpr int DIV_65025_SHIFT = 47;

// floor(y / 255) for 0 <= y <= 65535.  2^23 / 255 rounded up (0x8081); the product fits in 32
// bits.
constexpr uint32_t DIV_255_MULTIPLIER = 0x8081u;
constexpr int DIV_255_SHIFT = 23;

constexpr uint32_t divide_by_65025(uint32_t x) {
    return static_cast<uint32_t>((static_cast<uint64_t>(x) * DIV_65025_MULTIPLIER) >>
                                 DIV_65025_SHIFT);
}

constexpr uint32_t divide_by_255(uint32_t y) {
    return (y * DIV_255_MULTIPLIER) >> DIV_255_SHIFT;
}

}  // namespace huesift
