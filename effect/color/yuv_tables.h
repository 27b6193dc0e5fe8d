// The inner steps of the YUV conversion, shared by the conversions and the keying passes.
#pragma once

#include "color/yuv.h"

namespace huesift {

// Writes the nine tables into `block` (YUV_BLOCK_SIZE bytes) and their addresses into
// `holder`, the first being the block's own.
void fill_yuv_tables(uint8_t* block, YuvHolder* holder);

// The holder itself when all nine tables are there; otherwise tables of the same contents
// owned by the module, so that a state whose initialisation failed before its tables were made
// still converts correctly instead of reading through null addresses.
const YuvHolder* usable_yuv_tables(const YuvHolder* holder);

// Y, U and V of one colour: byte sums of the tables, taken modulo 256.
struct Yuv {
    uint8_t y, u, v;
};
inline Yuv yuv_of(const YuvHolder& t, uint8_t r, uint8_t g, uint8_t b) {
    return {static_cast<uint8_t>(t.table[YUV_Y_FROM_R][r] + t.table[YUV_Y_FROM_G][g] +
                                 t.table[YUV_Y_FROM_B][b]),
            static_cast<uint8_t>(t.table[YUV_U_FROM_R][r] + t.table[YUV_U_FROM_G][g] +
                                 t.table[YUV_U_FROM_B][b] + 127),
            static_cast<uint8_t>(t.table[YUV_V_FROM_R][r] + t.table[YUV_V_FROM_G][g] +
                                 t.table[YUV_V_FROM_B][b] + 127)};
}

}  // namespace huesift
