// Integer RGB to YUV through nine byte tables per instance.  A table entry is the low byte of
// its value (negative entries in two's complement); all sums are taken modulo 256, where the
// exact sums already lie, so entries may be read as signed or unsigned alike.
#include "color/yuv.h"

#include "color/pixel_rows.h"
#include "color/yuv_tables.h"

namespace huesift {

namespace {

// Multiplier and divisor of each table, in holder order; the divisions truncate toward zero.
struct TableRule {
    int32_t factor;
    int32_t divisor;
};
constexpr TableRule TABLE_RULES[YUV_TABLE_COUNT] = {
    {3, 10},    {6, 10},    {1, 10},     // Y from R, G, B
    {-15, 128}, {-29, 128}, {44, 128},   // U from R, G, B
    {61, 128},  {-51, 128}, {-10, 128},  // V from R, G, B
};

bool complete(const YuvHolder* holder) {
    if (holder == nullptr) return false;
    for (const uint8_t* table : holder->table) {
        if (table == nullptr) return false;
    }
    return true;
}

}  // namespace

void fill_yuv_tables(uint8_t* block, YuvHolder* holder) {
    for (int k = 0; k < YUV_TABLE_COUNT; ++k) holder->table[k] = block + 256 * k;
    for (int32_t i = 0; i < 256; ++i) {
        for (int k = 0; k < YUV_TABLE_COUNT; ++k) {
            holder->table[k][i] =
                static_cast<uint8_t>(TABLE_RULES[k].factor * i / TABLE_RULES[k].divisor);
        }
    }
}

const YuvHolder* usable_yuv_tables(const YuvHolder* holder) {
    if (complete(holder)) return holder;
    static uint8_t block[YUV_BLOCK_SIZE];
    static YuvHolder fallback = [] {
        YuvHolder h{};
        fill_yuv_tables(block, &h);
        return h;
    }();
    return &fallback;
}

int32_t build_yuv_tables(YuvHolder* holder) {
    Ptr block = NewPtrClear(YUV_BLOCK_SIZE);
    if (block == nullptr) return RESULT_OUT_OF_MEMORY;
    fill_yuv_tables(reinterpret_cast<uint8_t*>(block), holder);
    return RESULT_OK;
}

// Written out step by step, apart from the passes' inline form (yuv_of), which the tests
// prove equal to this for every colour.
void pixel_to_yuv(const YuvHolder* holder, uint8_t* pixel) {
    const YuvHolder& t = *usable_yuv_tables(holder);
    // All three channels are read before any is written, so converting in place is safe.
    const uint8_t r = pixel[1];
    const uint8_t g = pixel[2];
    const uint8_t b = pixel[3];
    const int32_t y =
        t.table[YUV_Y_FROM_R][r] + t.table[YUV_Y_FROM_G][g] + t.table[YUV_Y_FROM_B][b];
    const int32_t u =
        t.table[YUV_U_FROM_R][r] + t.table[YUV_U_FROM_G][g] + t.table[YUV_U_FROM_B][b] + 127;
    const int32_t v =
        t.table[YUV_V_FROM_R][r] + t.table[YUV_V_FROM_G][g] + t.table[YUV_V_FROM_B][b] + 127;
    // Modulo 256: the low byte of each sum.
    pixel[1] = static_cast<uint8_t>(y & 0xFF);
    pixel[2] = static_cast<uint8_t>(u & 0xFF);
    pixel[3] = static_cast<uint8_t>(v & 0xFF);
}

int32_t image_to_yuv(ImageWorld* image, const YuvHolder* holder) {
    const YuvHolder* tables = usable_yuv_tables(holder);
    for_each_pixel(image, [tables](uint8_t* pixel) { pixel_to_yuv(tables, pixel); });
    return RESULT_OK;
}

}  // namespace huesift
