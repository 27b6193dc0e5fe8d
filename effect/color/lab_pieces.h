// The lightness curve in pieces that vector code computes on 16-bit lanes with a few table
// permutes, instead of reading 4096 entries one by one: entries 0..127 as they are, and every
// further run of 64 entries as a quadratic in the entry's place in the run plus one bit of
// its own that the quadratic's value falls short of the entry.
#pragma once

#include <cstdint>

namespace huesift {

constexpr int32_t LAB_PIECE_LENGTH = 64;
constexpr int32_t LAB_PIECES = 64;          // over entries 0..4095
constexpr int32_t LAB_PIECES_DIRECT = 128;  // entries below this are held as they are

// For entry i = 64 s + t with i >= 128: value = ((base[s] + ((slope[s] * t +
// mulhi(8 t t, bend[s])) >> 2)) >> 4) + bit (i & 15) of carry[i >> 4], every step on 16-bit
// lanes (mulhi: the signed product's high half).  base is 16 times the run's first entry
// plus a rounding offset.
struct LabPieces {
    alignas(64) int16_t direct[LAB_PIECES_DIRECT];
    alignas(64) uint16_t base[LAB_PIECES];
    alignas(64) int16_t slope[LAB_PIECES];
    alignas(64) int16_t bend[LAB_PIECES];
    alignas(64) uint16_t carry[LAB_PIECES * LAB_PIECE_LENGTH / 16];
};

// Fits the pieces to entries 0..4095 of `curve`: true when they give every entry exactly, no
// step leaves its 16 bits and every entry lies in 0..4095, as for the module's own curve;
// false for a curve they cannot follow, which is then read entry by entry.
bool fit_lab_pieces(const int16_t* curve, LabPieces* pieces);

}  // namespace huesift
