// The membership tables: the worked tables and edge cases of the border rules, the reading of
// the parameters, and that every entry is written on every build.
#include "keying/range_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

using namespace huesift;

namespace {

using Table = std::array<uint8_t, 256>;

Table build(int min, int max, int fuzziness, uint8_t prefill = 0x5A) {
    Table t;
    t.fill(prefill);
    build_range_table(static_cast<int16_t>(min), static_cast<int16_t>(max), 255, 0,
                      static_cast<int16_t>(fuzziness), t.data());
    return t;
}

// A run of entries: one value repeated over first..last, or the listed values from first on.
struct Run {
    int first;
    int last;
    std::vector<int> values;
};

Table expand(const std::vector<Run>& runs) {
    Table t{};
    std::vector<bool> seen(256, false);
    for (const Run& run : runs) {
        for (int i = run.first; i <= run.last; ++i) {
            const size_t n = static_cast<size_t>(i - run.first);
            t[i] = static_cast<uint8_t>(run.values.size() == 1 ? run.values[0] : run.values.at(n));
            seen[i] = true;
        }
    }
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(seen[i]) << "expected table misses entry " << i;
    return t;
}

std::string differences(const Table& got, const Table& want) {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        if (got[i] != want[i]) {
            s += " [" + std::to_string(i) + "] " + std::to_string(got[i]) + " (want " +
                 std::to_string(want[i]) + ")";
        }
    }
    return s;
}

struct WorkedTable {
    const char* name;
    int min, max, fuzziness;
    std::vector<Run> runs;
};

const std::vector<WorkedTable>& worked_tables() {
    static const std::vector<WorkedTable> tables = {
        {"100..150 fuzz 20: single-precision midpoints 128 below, 126 above",
         100,
         150,
         20,
         {{0, 80, {0}},
          {81,
           99,
           {1, 5, 11, 20, 31, 45, 62, 81, 102, 128, 152, 174, 193, 209, 224, 235, 244, 250, 254}},
          {100, 150, {255}},
          {151,
           169,
           {254, 250, 244, 235, 224, 209, 193, 174, 152, 126, 102, 81, 62, 45, 31, 20, 11, 5, 1}},
          {170, 255, {0}}}},
        {"bounds swapped, odd fuzziness: borders not mirror images",
         20,
         10,
         5,
         {{0, 5, {0}},
          {6, 9, {31, 127, 199, 241}},
          {10, 20, {255}},
          {21, 24, {223, 126, 56, 14}},
          {25, 255, {0}}}},
        {"both borders cut off at the table's ends",
         3,
         250,
         20,
         {{0, 2, {244, 250, 254}}, {3, 250, {255}}, {251, 255, {254, 250, 244, 235, 224}}}},
        {"single value, fuzz 0", 40, 40, 0, {{0, 39, {0}}, {40, 40, {255}}, {41, 255, {0}}}},
        {"single value, fuzz 1: the outer half gives hi the midpoint value",
         40,
         40,
         1,
         {{0, 38, {0}}, {39, 40, {127, 127}}, {41, 255, {0}}}},
        {"single value, fuzz 2",
         40,
         40,
         2,
         {{0, 38, {0}}, {39, 41, {127, 255, 127}}, {42, 255, {0}}}},
        {"single value, fuzz 3",
         40,
         40,
         3,
         {{0, 37, {0}}, {38, 42, {127, 223, 255, 127, 31}}, {43, 255, {0}}}},
        {"full range, fuzz 0", 0, 255, 0, {{0, 255, {255}}}},
        {"full range, fuzz 1", 0, 255, 1, {{0, 255, {255}}}},
        {"full range, fuzz 200", 0, 255, 200, {{0, 255, {255}}}},
        {"hard edges with fuzz 0", 50, 60, 0, {{0, 49, {0}}, {50, 60, {255}}, {61, 255, {0}}}},
    };
    return tables;
}

TEST(RangeTable, WorkedTables) {
    for (const WorkedTable& w : worked_tables()) {
        SCOPED_TRACE(w.name);
        const Table want = expand(w.runs);
        const Table got = build(w.min, w.max, w.fuzziness);
        EXPECT_EQ(got, want) << differences(got, want);
    }
}

// Single entries at the edges of the table and of the range.
struct EntryFact {
    const char* name;
    int min, max, fuzziness;
    int index;
    int value;
};

TEST(RangeTable, EdgeEntries) {
    const EntryFact facts[] = {
        {"lower border reaching below 0: its cut part keeps its values", 1, 100, 20, 0, 254},
        {"lower border reaching below 0: lo stays inside", 1, 100, 20, 1, 255},
        {"upper border reaching past 255: first step of the inner half", 200, 254, 20, 255, 254},
        {"upper border reaching past 255: hi stays inside", 200, 254, 20, 254, 255},
        {"lo 0: no lower border whatever the fuzziness", 0, 100, 200, 0, 255},
        {"hi 255: no upper border whatever the fuzziness", 100, 255, 200, 255, 255},
        {"lower midpoint with an even fuzziness", 100, 150, 20, 90, 128},
        {"upper midpoint with an even fuzziness", 100, 150, 20, 160, 126},
        {"lower outer end is outside", 100, 150, 20, 80, 0},
        {"upper outer end is outside", 100, 150, 20, 170, 0},
        // Lower midpoint 0 from an outer end at -100: the inner half, written last, decides it
        // with k = 128 / 10000 just below 0.0128.
        {"largest fuzziness: lower midpoint on entry 0", 100, 120, 200, 0, 128},
        // Outer end 320, midpoint 220: entry 255 is 65 steps from the outer end,
        // 65 * 65 * (127 / 10000) = 53.6.
        {"largest fuzziness: upper border far past 255", 100, 120, 200, 255, 53},
    };
    for (const EntryFact& f : facts) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(build(f.min, f.max, f.fuzziness)[f.index], f.value);
    }
}

TEST(RangeTable, LowZeroAndHighFullKeepWholeSidesInside) {
    for (int fuzziness : {0, 1, 7, 20, 200}) {
        const Table low = build(0, 90, fuzziness);
        const Table high = build(170, 255, fuzziness);
        // With fuzziness 1 the upper midpoint falls on hi itself and takes the midpoint value.
        const int last_inside = fuzziness == 1 ? 89 : 90;
        for (int i = 0; i <= last_inside; ++i) {
            EXPECT_EQ(low[i], 255) << "fuzz " << fuzziness << " @" << i;
        }
        for (int i = 170; i <= 255; ++i) {
            EXPECT_EQ(high[i], 255) << "fuzz " << fuzziness << " @" << i;
        }
    }
    EXPECT_EQ(build(0, 90, 1)[90], 127);
}

// Every entry written on every build, and the order of the bounds makes no difference:
// tables built over two different prefills, with the bounds both ways, must all agree.
TEST(RangeTable, EveryEntryWrittenAndBoundOrderIrrelevant) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> bound(0, 255);
    std::uniform_int_distribution<int> fuzz(0, 200);
    for (int n = 0; n < 20000; ++n) {
        const int a = bound(rng), b = bound(rng), f = fuzz(rng);
        const Table t = build(a, b, f, 0x00);
        ASSERT_EQ(t, build(a, b, f, 0xFF)) << a << ".." << b << " fuzz " << f;
        ASSERT_EQ(t, build(b, a, f, 0xFF)) << a << ".." << b << " fuzz " << f;
    }
}

// Values outside the parameters' accepted ranges must still stay inside the table and write
// every entry (a host that does not clamp must not make the module write past its tables).
TEST(RangeTable, ValuesOutsideTheAcceptedRangesStayInsideTheTable) {
    const int extremes[] = {-32768, -300, -1, 0, 1, 254, 255, 256, 400, 32767};
    for (int a : extremes) {
        for (int b : extremes) {
            for (int f : {-32768, -5, 0, 3, 200, 1000, 32767}) {
                uint8_t guarded[256 + 64];
                for (uint8_t& byte : guarded) byte = 0xEE;
                build_range_table(static_cast<int16_t>(a), static_cast<int16_t>(b), 255, 0,
                                  static_cast<int16_t>(f), guarded + 32);
                for (int i = 0; i < 32; ++i) {
                    ASSERT_EQ(guarded[i], 0xEE) << a << " " << b << " " << f;
                    ASSERT_EQ(guarded[32 + 256 + i], 0xEE) << a << " " << b << " " << f;
                }
                ASSERT_EQ(build(a, b, f, 0x00), build(a, b, f, 0xFF)) << a << " " << b << " " << f;
            }
        }
    }
}

// Parameters: channel k's Min and Max go to table k, the range values in their low 16 bits,
// the one Fuzziness for all three.
TEST(RangeTables, ReadTheirOwnParameters) {
    ParamRecord records[PARAM_COUNT] = {};
    ParamRecord* params[PARAM_COUNT];
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
    records[PARAM_FUZZINESS].u.value = 20;
    records[PARAM_MIN1].u.value = 0x10000 + 100;  // high half ignored
    records[PARAM_MAX1].u.value = 150;
    records[PARAM_MIN2].u.value = 20;
    records[PARAM_MAX2].u.value = static_cast<int32_t>(0xFFFF0000u | 10u);
    records[PARAM_MIN3].u.value = 40;
    records[PARAM_MAX3].u.value = 40;
    Table t1, t2, t3;
    t1.fill(1);
    t2.fill(2);
    t3.fill(3);
    EXPECT_EQ(build_range_tables(params, t1.data(), t2.data(), t3.data()), 0);
    EXPECT_EQ(t1, build(100, 150, 20));
    EXPECT_EQ(t2, build(10, 20, 20));
    EXPECT_EQ(t3, build(40, 40, 20));
}

}  // namespace
