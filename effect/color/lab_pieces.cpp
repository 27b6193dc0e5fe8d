// Fitting the lightness curve's pieces: each run of 64 entries by least squares, then the
// rounding offset that leaves every entry at most one above the quadratic's value, that one
// being the entry's carry bit.
#include "color/lab_pieces.h"

namespace huesift {

namespace {

constexpr int32_t ENTRIES = LAB_PIECES * LAB_PIECE_LENGTH;  // 4096
// Entries hold 12 bits, so that 16 times an entry fits 16 bits and L, a and b come out of
// 16-bit steps; a run of the module's curve rises by at most 244, and a bound on the rise
// keeps the fit's sums well within 64 bits.
constexpr int32_t ENTRY_MAX = 4095;
constexpr int32_t RISE_MAX = 1023;
constexpr int32_t SLOPE_MAX = 256;  // keeps slope * t + mulhi(...) within 16 bits

// The runs are fitted over x = 2 t - 63 (t = 0..63), whose odd moments vanish.
constexpr int64_t moment(int power) {
    int64_t sum = 0;
    for (int32_t t = 0; t < LAB_PIECE_LENGTH; ++t) {
        int64_t term = 1;
        for (int k = 0; k < power; ++k) term *= 2 * t - 63;
        sum += term;
    }
    return sum;
}
constexpr int64_t X2 = moment(2);
constexpr int64_t X4 = moment(4);
constexpr int64_t QUADRATIC_DENOMINATOR = LAB_PIECE_LENGTH * X4 - X2 * X2;

int64_t rounded_quotient(int64_t n, int64_t d) {  // d > 0
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// The quadratic's part of entry t of a run in 16ths, as the vector code computes it.
int32_t quadratic_part(int32_t slope, int32_t bend, int32_t t) {
    const int32_t square8 = (t * t) << 3;
    return (slope * t + ((square8 * bend) >> 16)) >> 2;
}

bool fit_run(const int16_t* curve, int32_t run, LabPieces* pieces) {
    const int32_t first = run * LAB_PIECE_LENGTH;
    int32_t rise[LAB_PIECE_LENGTH];
    int64_t sum = 0, sum_x = 0, sum_xx = 0;
    for (int32_t t = 0; t < LAB_PIECE_LENGTH; ++t) {
        rise[t] = curve[first + t] - curve[first];
        if (rise[t] < -RISE_MAX || rise[t] > RISE_MAX) return false;
        const int64_t x = 2 * t - 63;
        sum += rise[t];
        sum_x += x * rise[t];
        sum_xx += x * x * rise[t];
    }
    // rise ~ c + a1 x + a2 x^2 with a1 = sum_x / X2 and a2 = (64 sum_xx - X2 sum) / D; in t:
    // slope 2 a1 - 252 a2 and bend 4 a2, held as 64 times the slope and 2^19 times the bend.
    const int64_t a2_numerator = LAB_PIECE_LENGTH * sum_xx - X2 * sum;
    const int64_t slope = rounded_quotient(128 * sum_x, X2) -
                          rounded_quotient(64 * 252 * a2_numerator, QUADRATIC_DENOMINATOR);
    const int64_t bend = rounded_quotient(a2_numerator * (1 << 21), QUADRATIC_DENOMINATOR);
    if (slope < -SLOPE_MAX || slope > SLOPE_MAX || bend < -32768 || bend > 32767) return false;
    // With w = 16 rise - part, an offset c in max w - 16 <= c < min w + 16 gives each entry or
    // one less: (16 first + c + part) >> 4 is then rise - 1 or rise above the first entry.
    int32_t part[LAB_PIECE_LENGTH];
    int32_t w_min = 0, w_max = 0;
    for (int32_t t = 0; t < LAB_PIECE_LENGTH; ++t) {
        part[t] = quadratic_part(static_cast<int32_t>(slope), static_cast<int32_t>(bend), t);
        const int32_t w = 16 * rise[t] - part[t];
        if (t == 0 || w < w_min) w_min = w;
        if (t == 0 || w > w_max) w_max = w;
    }
    if (w_max - w_min >= 32) return false;
    const int32_t base = 16 * curve[first] + w_max - 16;
    for (int32_t t = 0; t < LAB_PIECE_LENGTH; ++t) {
        // The 16-bit sum must not wrap, and the carry must be 0 or 1.
        const int32_t sixteenths = base + part[t];
        if (base < 0 || sixteenths < 0 || sixteenths > 65535) return false;
        const int32_t carry = curve[first + t] - (sixteenths >> 4);
        if (carry < 0 || carry > 1) return false;
        const int32_t i = first + t;
        pieces->carry[i / 16] = static_cast<uint16_t>(pieces->carry[i / 16] | (carry << (i % 16)));
    }
    pieces->base[run] = static_cast<uint16_t>(base);
    pieces->slope[run] = static_cast<int16_t>(slope);
    pieces->bend[run] = static_cast<int16_t>(bend);
    return true;
}

}  // namespace

bool fit_lab_pieces(const int16_t* curve, LabPieces* pieces) {
    *pieces = LabPieces{};
    for (int32_t i = 0; i < ENTRIES; ++i) {
        if (curve[i] < 0 || curve[i] > ENTRY_MAX) return false;
    }
    for (int32_t i = 0; i < LAB_PIECES_DIRECT; ++i) pieces->direct[i] = curve[i];
    for (int32_t run = LAB_PIECES_DIRECT / LAB_PIECE_LENGTH; run < LAB_PIECES; ++run) {
        if (!fit_run(curve, run, pieces)) return false;
    }
    return true;
}

}  // namespace huesift
