// YUV conversion: the table facts, the colours, the in-place image walk, and the table block
// allocated through the drawing library.
#include "color/yuv.h"

#include <gtest/gtest.h>

#include <cstring>

#include "color/yuv_tables.h"
#include "hostdraw/draw_control.h"
#include "support/test_image.h"

using namespace huesift;

namespace {

// Builds the tables in a plain array, without the drawing library. The holder only points into
// block, so it is valid as long as the fixture is.
struct YuvTablesTest : ::testing::Test {
    uint8_t block[YUV_BLOCK_SIZE] = {};
    YuvHolder holder = {};
    void SetUp() override { fill_yuv_tables(block, &holder); }
    // Entries are bytes that stand for signed amounts, so they are read back as int8_t: a stored
    // 227 means -29.
    int entry(int table, int i) const { return static_cast<int8_t>(holder.table[table][i]); }
};

TEST_F(YuvTablesTest, HolderPointsIntoTheBlockInOrder) {
    // The tables lie back to back, 256 bytes apart, so the first address is also the address of
    // the whole block.
    for (int k = 0; k < YUV_TABLE_COUNT; ++k) EXPECT_EQ(holder.table[k], block + 256 * k);
}

TEST_F(YuvTablesTest, EntriesTruncateTowardZero) {
    struct Fact {
        int table, i, value;
    };
    // The pairs around a step tell truncation from flooring: -15 * 8 / 128 is 0 and -15 * 9 / 128
    // is -1, while flooring would already give -1 at entry 1. The green share of Y reaches 153,
    // which reads as 153 - 256 in a signed byte.
    const Fact facts[] = {
        {YUV_Y_FROM_R, 255, 76},   {YUV_Y_FROM_R, 9, 2},     {YUV_Y_FROM_G, 255, 153 - 256},
        {YUV_Y_FROM_G, 127, 76},   {YUV_Y_FROM_B, 255, 25},  {YUV_Y_FROM_B, 9, 0},
        {YUV_U_FROM_R, 1, 0},      {YUV_U_FROM_R, 8, 0},     {YUV_U_FROM_R, 9, -1},
        {YUV_U_FROM_R, 255, -29},  {YUV_U_FROM_G, 255, -57}, {YUV_U_FROM_G, 4, 0},
        {YUV_U_FROM_G, 5, -1},     {YUV_U_FROM_B, 255, 87},  {YUV_V_FROM_R, 255, 121},
        {YUV_V_FROM_G, 255, -101}, {YUV_V_FROM_G, 2, 0},     {YUV_V_FROM_G, 3, -1},
        {YUV_V_FROM_B, 255, -19},  {YUV_V_FROM_B, 12, 0},    {YUV_V_FROM_B, 13, -1},
    };
    for (const Fact& f : facts) {
        EXPECT_EQ(entry(f.table, f.i), f.value) << "table " << f.table << " entry " << f.i;
    }
    // Entry 0 is zero throughout, so the offset of 127 in U and V is not part of the tables.
    for (int k = 0; k < YUV_TABLE_COUNT; ++k) EXPECT_EQ(entry(k, 0), 0) << "table " << k;
}

// The exact integer sums stay inside a byte for every colour, so the modulo-256 sums are the
// exact values: checked against the rule's own arithmetic for all 2^24 colours.
TEST_F(YuvTablesTest, EveryColourGivesTheExactSums) {
    int y_lo = 255, y_hi = 0, u_lo = 255, u_hi = 0, v_lo = 255, v_hi = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                uint8_t px[4] = {0x11, static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                 static_cast<uint8_t>(b)};
                pixel_to_yuv(&holder, px);
                // Each product is divided and truncated on its own before the sum, as the tables
                // do. White therefore gives 76 + 153 + 25 = 254 and not 255.
                const int y = 3 * r / 10 + 6 * g / 10 + b / 10;
                const int u = -15 * r / 128 + -29 * g / 128 + 44 * b / 128 + 127;
                const int v = 61 * r / 128 + -51 * g / 128 + -10 * b / 128 + 127;
                // A plain comparison that stops at the first wrong colour, which avoids a check
                // and possibly a message for each of the 2^24 colours.
                if (px[1] != y || px[2] != u || px[3] != v || px[0] != 0x11) {
                    FAIL() << r << "," << g << "," << b << " -> " << int(px[1]) << "," << int(px[2])
                           << "," << int(px[3]);
                }
                y_lo = std::min(y_lo, y), y_hi = std::max(y_hi, y);
                u_lo = std::min(u_lo, u), u_hi = std::max(u_hi, u);
                v_lo = std::min(v_lo, v), v_hi = std::max(v_hi, v);
            }
        }
    }
    EXPECT_EQ(y_lo, 0);
    EXPECT_EQ(y_hi, 254);
    // U is lowest for yellow, -29 - 57 + 127 = 41, and highest for blue, 87 + 127 = 214. V is
    // lowest for cyan, -101 - 19 + 127 = 7, and highest for red, 121 + 127 = 248.
    EXPECT_EQ(u_lo, 41);
    EXPECT_EQ(u_hi, 214);
    EXPECT_EQ(v_lo, 7);
    EXPECT_EQ(v_hi, 248);
}

TEST_F(YuvTablesTest, Colours) {
    struct Colour {
        const char* name;
        uint8_t r, g, b, y, u, v;
    };
    // Grey 128 gives U = V = 127 because its products divide by 128 exactly and cancel. For white
    // the truncated parts leave 1 over, hence 128.
    const Colour colours[] = {
        {"black", 0, 0, 0, 0, 127, 127},        {"white", 255, 255, 255, 254, 128, 128},
        {"grey", 128, 128, 128, 126, 127, 127}, {"red", 255, 0, 0, 76, 98, 248},
        {"green", 0, 255, 0, 153, 70, 26},      {"blue", 0, 0, 255, 25, 214, 108},
        {"dark", 10, 20, 30, 18, 132, 122},     {"orange", 200, 100, 50, 125, 99, 180},
    };
    for (const Colour& c : colours) {
        uint8_t px[4] = {0xA7, c.r, c.g, c.b};
        pixel_to_yuv(&holder, px);
        EXPECT_EQ(px[0], 0xA7) << c.name;
        EXPECT_EQ(px[1], c.y) << c.name;
        EXPECT_EQ(px[2], c.u) << c.name;
        EXPECT_EQ(px[3], c.v) << c.name;
    }
}

TEST_F(YuvTablesTest, ConvertingTwiceConvertsTheConvertedValues) {
    uint8_t px[4] = {0, 255, 0, 0};
    pixel_to_yuv(&holder, px);
    // A pixel carries no mark of having been converted, so the second call takes Y, U and V for
    // red, green and blue: 22 + 58 + 24 gives a Y of 104. Callers must convert an image once only.
    pixel_to_yuv(&holder, px);  // (76, 98, 248) converted again
    uint8_t again[4] = {0, 76, 98, 248};
    pixel_to_yuv(&holder, again);
    EXPECT_EQ(std::memcmp(px, again, 4), 0);
    EXPECT_NE(px[1], 76);
}

// A holder without tables (a state whose initialisation stopped before they were made)
// converts with tables of the same contents instead of reading through null addresses.
TEST_F(YuvTablesTest, MissingTablesConvertTheSame) {
    YuvHolder empty = {};
    YuvHolder partial = holder;
    // One missing table out of the nine is enough to need the fallback, so this case sits beside
    // the fully empty holder.
    partial.table[YUV_V_FROM_B] = nullptr;
    for (const YuvHolder* h : {&empty, &partial}) {
        uint8_t px[4] = {9, 200, 100, 50};
        pixel_to_yuv(h, px);
        // Worked out for (200, 100, 50): Y is 60 + 60 + 5 = 125, U is -23 - 22 + 17 + 127 = 99 and
        // V is 95 - 39 - 3 + 127 = 180.
        EXPECT_EQ(px[1], 125);
        EXPECT_EQ(px[2], 99);
        EXPECT_EQ(px[3], 180);
    }
    TestImage image(3, 2);
    image.fill([](int32_t, int32_t, uint8_t* p) { p[0] = 1, p[1] = 10, p[2] = 20, p[3] = 30; });
    EXPECT_EQ(image_to_yuv(&image.world, &empty), 0);
    // The last pixel of the image, so the walk has to reach the end with an empty holder as well.
    // For (10, 20, 30), Y is 3 + 12 + 3 = 18.
    EXPECT_EQ(image.pixel(2, 1)[1], 18);
    EXPECT_EQ(image.pixel(2, 1)[2], 132);
    EXPECT_EQ(image.pixel(2, 1)[3], 122);
}

// Rows of several widths of row bytes (including one not a multiple of four): each row's
// pixels converted, alpha and the bytes past each row untouched.
TEST_F(YuvTablesTest, ImageConvertsEachRowsPixelsOnly) {
    for (int32_t row_bytes : {5 * 4, 5 * 4 + 8, 5 * 4 + 6, 5 * 4 + 3}) {
        SCOPED_TRACE(row_bytes);
        TestImage image(5, 4, row_bytes);
        image.fill([](int32_t x, int32_t y, uint8_t* p) {
            p[0] = static_cast<uint8_t>(x * 16 + y);
            p[1] = static_cast<uint8_t>(x * 50);
            p[2] = static_cast<uint8_t>(y * 60);
            p[3] = static_cast<uint8_t>(x * y * 11);
        });
        TestImage want = image;
        // The expected bytes come from the integer formula and not from pixel_to_yuv, so the check
        // does not depend on the code under test.
        want.fill([this](int32_t, int32_t, uint8_t* p) {
            // Copied out first, because the lines below overwrite the same bytes they are computed
            // from.
            const uint8_t r = p[1], g = p[2], b = p[3];
            p[1] = static_cast<uint8_t>(3 * r / 10 + 6 * g / 10 + b / 10);
            p[2] = static_cast<uint8_t>(-15 * r / 128 - 29 * g / 128 + 44 * b / 128 + 127);
            p[3] = static_cast<uint8_t>(61 * r / 128 - 51 * g / 128 - 10 * b / 128 + 127);
        });
        EXPECT_EQ(image_to_yuv(&image.world, &holder), 0);
        EXPECT_EQ(image.bytes, want.bytes);
        EXPECT_TRUE(image.guards_intact());
    }
}

TEST_F(YuvTablesTest, EmptyImagesAreLeftAlone) {
    for (auto [w, h] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{0, 0}}) {
        TestImage image(4, 3, 16);
        image.fill([](int32_t, int32_t, uint8_t* p) { p[0] = p[1] = p[2] = p[3] = 77; });
        const auto before = image.bytes;
        // The image keeps its 4 x 3 pixels and only the stated size shrinks, so any write would
        // change the bytes compared below.
        image.world.width = w;
        image.world.height = h;
        EXPECT_EQ(image_to_yuv(&image.world, &holder), 0);
        EXPECT_EQ(image.bytes, before) << w << "x" << h;
    }
}

// ---- the block from the drawing library ------------------------------------------------

int HOST_CALL fail_new_ptr(void*, const char* call) {
    // Returns 1 for NewPtrClear alone, which makes that allocation fail and lets other library
    // calls go ahead.
    return std::strcmp(call, "NewPtrClear") == 0;
}

TEST(BuildYuvTables, FillsABlockFromTheDrawingLibrary) {
    HdCounts before = {};
    // Counts are compared with this starting point, so blocks still held from elsewhere do not
    // upset the test.
    hd_get_counts(&before);
    YuvHolder holder = {};
    ASSERT_EQ(build_yuv_tables(&holder), 0);
    // Stops the test here on a null address, since the loop below reads through it.
    ASSERT_NE(holder.table[0], nullptr);
    uint8_t want_block[YUV_BLOCK_SIZE];
    YuvHolder want = {};
    // The reference tables go into a local block, so the contents can be compared without a second
    // allocation from the library.
    fill_yuv_tables(want_block, &want);
    for (int k = 0; k < YUV_TABLE_COUNT; ++k) {
        EXPECT_EQ(holder.table[k], holder.table[0] + 256 * k);
        EXPECT_EQ(std::memcmp(holder.table[k], want.table[k], 256), 0) << "table " << k;
    }
    HdCounts during = {};
    hd_get_counts(&during);
    // A single block holds all nine tables, which is why one DisposePtr on the first address
    // releases everything.
    EXPECT_EQ(during.blocks, before.blocks + 1);
    // Released elsewhere with DisposePtr, through the holder's first address; the library
    // checks nothing was written past the 2304 bytes.
    DisposePtr(reinterpret_cast<Ptr>(holder.table[0]));
    HdCounts after = {};
    hd_get_counts(&after);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.misuse, before.misuse);
}

TEST(BuildYuvTables, FailedBlockReturnsOutOfMemoryAndFillsNothing) {
    hd_set_fault_hook(fail_new_ptr, nullptr);
    YuvHolder holder = {};
    const int32_t result = build_yuv_tables(&holder);
    // The hook belongs to the library and not to this test, so it is removed right after the call,
    // before any check and before other tests allocate.
    hd_set_fault_hook(nullptr, nullptr);
    EXPECT_EQ(result, 4);
    // The holder keeps its null addresses after a failure, the state that
    // MissingTablesConvertTheSame shows can still convert.
    for (const uint8_t* table : holder.table) EXPECT_EQ(table, nullptr);
}

}  // namespace
