// The per-channel membership tables.  Every position and value is a signed 16-bit integer and
// every division truncates toward zero, so that the soft borders come out the same to the bit
// on every build; the ramp slope is a single-precision quotient for the same reason.
#include "keying/range_table.h"

#include <cstdlib>

namespace huesift {

namespace {

constexpr int TABLE_SIZE = 256;

void store(uint8_t* table, int position, int value) {
    // A border that reaches past either end of the table is cut off there.
    if (position < 0 || position >= TABLE_SIZE) return;
    table[position] = static_cast<uint8_t>(value);
}

void fill(uint8_t* table, int first, int last, int value) {
    if (first < 0) first = 0;
    if (last > TABLE_SIZE - 1) last = TABLE_SIZE - 1;
    for (int i = first; i <= last; ++i) table[i] = static_cast<uint8_t>(value);
}

// One quadratic half of a soft border: flat at the anchor `p` (value `a`), reaching the
// midpoint value at `m`.  The midpoint is written last, so where two halves meet the later one
// decides it.
void half_ramp(uint8_t* table, int16_t p, int16_t a, int16_t m, int16_t mid_value) {
    const int32_t n = std::abs(static_cast<int32_t>(m) - p);
    const int32_t rise = std::abs(static_cast<int32_t>(mid_value) - a);
    // The exact quotient rounded once to single precision (both operands are exact floats).
    const float k = static_cast<float>(rise) / static_cast<float>(static_cast<int64_t>(n) * n);
    const int step = m > p ? 1 : -1;
    for (int32_t d = 0; d <= n; ++d) {
        // d * d is exact in double, and so is its product with a float.
        const auto t = static_cast<int32_t>(static_cast<double>(d) * d * static_cast<double>(k));
        int32_t value = a;
        if (mid_value > a) {
            value = a + t;
        } else if (mid_value < a) {
            value = a - t;
        }
        store(table, p + step * d, value);
    }
}

}  // namespace

void build_range_table(int16_t bound_a, int16_t bound_b, int16_t inside, int16_t outside,
                       int16_t fuzziness, uint8_t* table) {
    const int16_t lo = bound_a < bound_b ? bound_a : bound_b;
    const int16_t hi = bound_a < bound_b ? bound_b : bound_a;
    const int16_t f = fuzziness;
    const auto mid = static_cast<int16_t>((inside + outside) / 2);

    if (lo > 0) {
        const auto l0 = static_cast<int16_t>(lo - f);
        const auto lm = static_cast<int16_t>((l0 + lo) / 2);
        fill(table, 0, l0 - 1, outside);
        if (lm > l0) half_ramp(table, l0, outside, lm, mid);
        if (lo > lm) half_ramp(table, lo, inside, lm, mid);
    }
    fill(table, lo, hi, inside);
    if (hi < 255) {
        const auto h0 = static_cast<int16_t>(hi + f);
        const auto hm = static_cast<int16_t>((hi + h0) / 2);
        if (hm > hi) half_ramp(table, hi, inside, hm, mid);
        if (h0 > hm) half_ramp(table, h0, outside, hm, mid);
        fill(table, h0 + 1, 255, outside);
    }
}

int32_t build_range_tables(ParamRecord** params, uint8_t* table1, uint8_t* table2,
                           uint8_t* table3) {
    const auto fuzziness = static_cast<int16_t>(param_value(params, PARAM_FUZZINESS));
    // The range values are read in their low 16 bits.
    const auto bound = [params](int index) {
        return static_cast<int16_t>(param_value(params, index));
    };
    build_range_table(bound(PARAM_MIN1), bound(PARAM_MAX1), 255, 0, fuzziness, table1);
    build_range_table(bound(PARAM_MIN2), bound(PARAM_MAX2), 255, 0, fuzziness, table2);
    build_range_table(bound(PARAM_MIN3), bound(PARAM_MAX3), 255, 0, fuzziness, table3);
    return RESULT_OK;
}

}  // namespace huesift
