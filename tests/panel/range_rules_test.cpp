// The rules by which a picked colour sets, widens or narrows the ranges.
#include "panel/range_rules.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"

using namespace huesift;

namespace {

struct NarrowCase {
    int min, max, value, length;
    int new_min, new_max;
};

// Every rule and its boundaries: strictly inside (and the tie), near Min and near Max with the
// short and the stepping rule, the fuzziness-0 nudges, values just out of reach, candidates
// meeting or passing the other bound, and an inverted pair.
const NarrowCase NARROW_CASES[] = {
    {100, 200, 150, 20, 100, 150},
    {100, 200, 149, 20, 149, 200},
    {100, 200, 151, 20, 100, 151},
    {100, 200, 100, 20, 104, 200},
    {100, 200, 95, 20, 103, 200},
    {100, 200, 81, 20, 101, 200},
    {100, 200, 80, 20, 100, 200},
    {100, 200, 98, 12, 102, 200},
    {100, 200, 91, 10, 101, 200},
    {100, 200, 92, 9, 92, 200},
    {100, 200, 96, 5, 96, 200},
    {100, 200, 95, 5, 100, 200},
    {100, 200, 100, 5, 100, 200},
    {100, 200, 100, 1, 100, 200},
    {100, 200, 100, 0, 101, 200},
    {100, 200, 200, 0, 100, 199},
    {100, 200, 200, 5, 100, 200},
    {100, 200, 204, 5, 100, 204},
    {100, 200, 200, 20, 100, 196},
    {100, 200, 205, 20, 100, 197},
    {100, 200, 219, 20, 100, 199},
    {100, 200, 220, 20, 100, 200},
    {100, 250, 255, 20, 100, 247},
    {5, 200, 0, 20, 8, 200},
    {100, 104, 100, 20, 104, 104},
    {100, 100, 100, 20, 100, 100},
    {100, 100, 100, 0, 100, 100},
    {0, 255, 0, 0, 1, 255},
    {0, 255, 255, 0, 0, 254},
    {200, 100, 150, 20, 200, 100},
    {200, 100, 190, 20, 100, 100},
    // Near the ends of the byte: a candidate above 255 is capped by Max, one below 0 by Min.
    {250, 255, 248, 200, 255, 255},
    {0, 5, 7, 200, 0, 0},
};

TEST(NarrowRange, WorkedTable) {
    for (const NarrowCase& c : NARROW_CASES) {
        uint8_t min = static_cast<uint8_t>(c.min);
        uint8_t max = static_cast<uint8_t>(c.max);
        uint8_t value = static_cast<uint8_t>(c.value);
        narrow_range(&min, &max, &value, static_cast<int16_t>(c.length));
        EXPECT_EQ(min, c.new_min) << c.min << " " << c.max << " " << c.value << " " << c.length;
        EXPECT_EQ(max, c.new_max) << c.min << " " << c.max << " " << c.value << " " << c.length;
        EXPECT_EQ(value, c.value) << "the picked value is handed back unchanged";
    }
}

TEST(NarrowRange, RepeatedPushStopsOnceOutOfReach) {
    uint8_t min = 100;
    uint8_t max = 200;
    uint8_t value = 95;
    std::vector<int> mins;
    for (int i = 0; i < 6; ++i) {
        narrow_range(&min, &max, &value, 20);
        mins.push_back(min);
        EXPECT_EQ(max, 200);
    }
    EXPECT_EQ(mins, (std::vector<int>{103, 107, 111, 115, 115, 115}));
}

// Over the whole domain of one channel with a few lengths: an ordered pair stays ordered (a
// candidate past the other bound is capped there), and a value outside both bounds and beyond the
// length never changes anything.
TEST(NarrowRange, NeverCrossesBoundsAndIgnoresFarValues) {
    for (int length : {0, 5, 9, 10, 20, 66, 200}) {
        for (int lo = 0; lo < 256; lo += 3) {
            for (int hi = lo; hi < 256; hi += 5) {
                for (int v = 0; v < 256; ++v) {
                    uint8_t min = static_cast<uint8_t>(lo);
                    uint8_t max = static_cast<uint8_t>(hi);
                    uint8_t value = static_cast<uint8_t>(v);
                    narrow_range(&min, &max, &value, static_cast<int16_t>(length));
                    ASSERT_LE(min, max) << lo << " " << hi << " " << v << " " << length;
                    if (v <= lo - length || v >= hi + length) {
                        if (!(length == 0 && (v == lo || v == hi))) {
                            ASSERT_EQ(min, lo) << lo << " " << hi << " " << v << " " << length;
                            ASSERT_EQ(max, hi) << lo << " " << hi << " " << v << " " << length;
                        }
                    }
                }
            }
        }
    }
}

TEST(AbsDiff, BothOrders) {
    EXPECT_EQ(abs_diff(3, 10), 7);
    EXPECT_EQ(abs_diff(10, 3), 7);
    EXPECT_EQ(abs_diff(-5, 5), 10);
}

class ToolRoutines : public ::testing::Test {
  protected:
    void SetUp() override { host.set_space(SPACE_LAB); }
    FakeHost host;
    uint8_t pixel[4] = {77, 10, 20, 30};
    void expect_ranges(const std::vector<int>& expected) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(host.value(PARAM_MIN1 + i), expected[i]) << "range parameter " << i;
            EXPECT_EQ(host.records[PARAM_MIN1 + i].edit_flags, VALUE_EDITED) << i;
        }
        EXPECT_EQ(host.records[PARAM_FUZZINESS].edit_flags, 0);
        EXPECT_EQ(host.records[PARAM_COLOR_SPACE].edit_flags, 0);
    }
    void expect_pixel_unchanged() {
        EXPECT_EQ(pixel[0], 77);
        EXPECT_EQ(pixel[1], 10);
        EXPECT_EQ(pixel[2], 20);
        EXPECT_EQ(pixel[3], 30);
    }
};

TEST_F(ToolRoutines, KeySetsEveryRangeToThePickedColour) {
    host.set_bounds(0, 255, 200, 40, 31, 29);
    EXPECT_EQ(apply_key_tool(&host.input, host.params, pixel), 0);
    expect_ranges({10, 10, 20, 20, 30, 30});
    expect_pixel_unchanged();
}

TEST_F(ToolRoutines, AddWidensAndMarksUnchangedRangesToo) {
    // Channel 1 already holds 10, channel 2 must grow down, channel 3 up.
    host.set_bounds(5, 15, 25, 40, 0, 29);
    EXPECT_EQ(apply_add_tool(&host.input, host.params, pixel), 0);
    expect_ranges({5, 15, 20, 40, 0, 30});
    expect_pixel_unchanged();
}

TEST_F(ToolRoutines, AddComparesAsSignedIntegers) {
    // Values outside the byte range (a host that let them through) still compare as numbers.
    host.set_bounds(-4, 300, 20, 20, 30, 30);
    apply_add_tool(&host.input, host.params, pixel);
    expect_ranges({-4, 300, 20, 20, 30, 30});
}

struct SubtractCase {
    int space;
    int fuzziness;
    int divisor;
    int picked1, picked2;  // channel 2 and 3 get picked2
    std::vector<int> expected;
    const char* why;
};

TEST_F(ToolRoutines, SubtractShortensTheChromaLengthOutsideRgb) {
    // Min 100 on every channel; the picked values sit just below it so that the length decides
    // between the short rule (Min becomes the value) and the stepping rule (Min steps past it).
    const SubtractCase cases[] = {
        {SPACE_LAB,
         20,
         3,
         95,
         93,
         {103, 200, 100, 200, 100, 200},
         "20 on channel 1, 6 on chroma: 93 is out of reach of 6"},
        {SPACE_LAB, 20, 3, 95, 96, {103, 200, 96, 200, 96, 200}, "length 6: short rule"},
        {SPACE_YUV, 20, 3, 95, 96, {103, 200, 96, 200, 96, 200}, "YUV uses the divisor too"},
        {SPACE_RGB, 20, 1, 95, 93, {103, 200, 101, 200, 101, 200}, "RGB: 20 on all three"},
        {SPACE_LAB,
         29,
         3,
         92,
         92,
         {104, 200, 92, 200, 92, 200},
         "29: 9 on chroma takes the short rule; channel 1 steps by 6"},
        {SPACE_LAB,
         30,
         3,
         92,
         92,
         {104, 200, 102, 200, 102, 200},
         "30: 10 on chroma takes the stepping rule (step 2)"},
    };
    for (const SubtractCase& c : cases) {
        host.set_bounds(100, 200, 100, 200, 100, 200);
        host.records[PARAM_COLOR_SPACE].u.value = c.space;
        host.records[PARAM_FUZZINESS].u.value = c.fuzziness;
        chroma_fuzz_divisor = c.divisor;
        uint8_t picked[4] = {0, static_cast<uint8_t>(c.picked1), static_cast<uint8_t>(c.picked2),
                             static_cast<uint8_t>(c.picked2)};
        EXPECT_EQ(apply_subtract_tool(&host.input, host.params, picked), 0) << c.why;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(host.value(PARAM_MIN1 + i), c.expected[i]) << c.why << ", parameter " << i;
        }
        EXPECT_EQ(picked[1], c.picked1);
        EXPECT_EQ(picked[2], c.picked2);
    }
}

TEST_F(ToolRoutines, SubtractReadsTheDivisorItIsGiven) {
    // The drag loop sets the divisor; the routine must not re-derive it from the colour space.
    host.records[PARAM_COLOR_SPACE].u.value = SPACE_RGB;
    host.records[PARAM_FUZZINESS].u.value = 20;
    host.set_bounds(100, 200, 100, 200, 100, 200);
    chroma_fuzz_divisor = 3;
    uint8_t picked[4] = {0, 95, 93, 93};
    apply_subtract_tool(&host.input, host.params, picked);
    expect_ranges({103, 200, 100, 200, 100, 200});
}

TEST_F(ToolRoutines, SubtractFuzzinessZeroNudgesBoundsAndMarksAll) {
    host.records[PARAM_FUZZINESS].u.value = 0;
    chroma_fuzz_divisor = 3;
    host.set_bounds(100, 200, 100, 200, 7, 7);
    uint8_t picked[4] = {0, 100, 200, 7};
    apply_subtract_tool(&host.input, host.params, picked);
    expect_ranges({101, 200, 100, 199, 7, 7});
}

TEST_F(ToolRoutines, SubtractUsesTheLowByteOfEachValue) {
    // 256 + 100 reads as 100, fuzziness 256 + 20 as 20.
    host.records[PARAM_FUZZINESS].u.value = 276;
    chroma_fuzz_divisor = 1;
    host.set_bounds(356, 200, 100, 200, 100, 200);
    uint8_t picked[4] = {0, 95, 150, 250};
    apply_subtract_tool(&host.input, host.params, picked);
    expect_ranges({103, 200, 100, 150, 100, 200});
}

}  // namespace
