// Applying a captured colour and writing the new ranges back through the host's suites.
#include "panel/write_back.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "color/lab.h"
#include "color/yuv.h"
#include "panel/range_rules.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

// Each test gets its own fixture, so the host's log, writes, held counts and fault settings start
// afresh with it. Within a test they pile up, which is why the table-driven tests clear what they
// are about to check at the top of each loop.
class WriteBack : public ::testing::Test {
  protected:
    void SetUp() override { host.set_space(SPACE_LAB); }
    FakeHost host;

    // Leaves the state as a finished pick would: tool, ready flag and a colour with alpha first,
    // then the three channels. The colour space goes into the parameter record rather than the
    // state, and it replaces the Lab default from SetUp.
    void capture(int tool, int space, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
        host.state.sample_tool = tool;
        host.state.sample_ready = 1;
        host.records[PARAM_COLOR_SPACE].u.value = space;
        host.state.sampled_color[0] = a;
        host.state.sampled_color[1] = r;
        host.state.sampled_color[2] = g;
        host.state.sampled_color[3] = b;
    }
    // Keeps the order in which the host received the writes, so a comparison with ranges() checks
    // sequence as well as values. The keyframe flag is dropped; tests that care about it read
    // host.writes directly.
    std::vector<std::pair<int, double>> written() const {
        std::vector<std::pair<int, double>> out;
        for (const FakeWrite& w : host.writes) out.push_back({w.index, w.value});
        return out;
    }
    // Pairs values with consecutive parameters from PARAM_MIN1: Min and Max of channel 1, then of
    // channel 2, then of channel 3. A shorter list stands for a sequence that stopped early, so
    // {10, 10} means that only Min1 and Max1 were written.
    static std::vector<std::pair<int, double>> ranges(std::vector<double> values) {
        std::vector<std::pair<int, double>> out;
        for (int i = 0; i < static_cast<int>(values.size()); ++i) {
            out.push_back({PARAM_MIN1 + i, values[i]});
        }
        return out;
    }
    // Holds after success, after a failed write and when no tool applied, so a sample is used up
    // whatever its outcome. The flag is tested with a mask because other output flags may be set
    // beside it.
    void expect_consumed() {
        EXPECT_EQ(host.state.sample_tool, TOOL_NONE);
        EXPECT_TRUE(host.output.out_flags & OUT_REDRAW_PANEL);
        EXPECT_TRUE(host.balanced())
            << "suites " << host.suites_held << " effects " << host.effects_held << " streams "
            << host.streams_held << " values " << host.values_held << " misuse " << host.misuse;
    }
};

// One write, call by call: the suites come in a fixed order, the handles and the value record
// go back, the suites are released in the order they were acquired.
TEST_F(WriteBack, OneWriteFollowsTheHostProtocol) {
    // Only the calls that set the value depend on the keyframe count; the calls before and after
    // them are the same for both cases.
    struct Case {
        int keyframes;
        std::vector<std::string> set_calls;
    };
    // Without keyframes the value goes straight to the stream. With any, the keyframe at the
    // current time is found first and its value is set instead.
    const Case cases[] = {
        {0, {"set_stream_value"}},
        {3, {"keyframe_at_time", "set_keyframe_value"}},
    };
    for (const Case& c : cases) {
        host.log.clear();
        host.writes.clear();
        host.keyframes[PARAM_MAX2] = c.keyframes;
        // The old value differs from 201, so a write that merely handed back what it had read
        // would be caught below.
        host.stream_values[PARAM_MAX2] = 127.0;
        EXPECT_EQ(write_param_value(&host.input, PARAM_MAX2, 201), 0);

        // The number in the stream entry is the parameter index: PARAM_MIN1 is 4, so PARAM_MAX2 is
        // 7. The current value is read before the keyframes are counted, so a value record is
        // already held when the way of setting is chosen.
        std::vector<std::string> expected = {"acquire_suite " SUITE_PF_INTERFACE,
                                             "acquire_suite " SUITE_EFFECT,
                                             "acquire_suite " SUITE_STREAM,
                                             "acquire_suite " SUITE_KEYFRAME,
                                             "effect_for_reference",
                                             "stream_for_param 7",
                                             "stream_value_at",
                                             "keyframe_count"};
        expected.insert(expected.end(), c.set_calls.begin(), c.set_calls.end());
        // The value, stream and effect go back in the reverse of the order they were obtained, and
        // all of them before the first suite is released.
        for (const char* tail : {"dispose_stream_value", "dispose_stream", "dispose_effect",
                                 "release_suite " SUITE_PF_INTERFACE, "release_suite " SUITE_EFFECT,
                                 "release_suite " SUITE_STREAM, "release_suite " SUITE_KEYFRAME}) {
            expected.push_back(tail);
        }
        EXPECT_EQ(host.log, expected) << c.keyframes << " keyframes";
        ASSERT_EQ(host.writes.size(), 1u);
        EXPECT_EQ(host.writes[0].index, PARAM_MAX2);
        EXPECT_EQ(host.writes[0].value, 201.0);
        EXPECT_EQ(host.writes[0].keyframe, c.keyframes != 0);
        EXPECT_EQ(host.seen_time, 1200);
        EXPECT_EQ(host.seen_scale, 30);
        EXPECT_TRUE(host.balanced());
    }
}

// Whichever call fails, its code is the result, nothing is set after it, and everything the
// host handed out before it goes back.
TEST_F(WriteBack, AFailingCallEndsTheWriteAndReleasesEverything) {
    struct Case {
        const char* call;  // as logged
        // A fault names the call, which occurrence of it fails, counting from 1, and the code it
        // returns. {"acquire_suite", 3, -33} lets two suites through and refuses the third.
        Fault fault;
        int keyframes;
        // True once stream_value_at has succeeded. If that call itself fails there is no value
        // record to dispose of, though the stream and effect must still go back.
        bool value_disposed;
    };
    // The last two cases need keyframes, because with none the write takes the set_stream_value
    // path and would never reach the call meant to fail.
    const Case cases[] = {
        {"acquire_suite " SUITE_PF_INTERFACE, {"acquire_suite", 1, -33}, 0, false},
        {"acquire_suite " SUITE_EFFECT, {"acquire_suite", 2, -33}, 0, false},
        {"acquire_suite " SUITE_STREAM, {"acquire_suite", 3, -33}, 0, false},
        {"acquire_suite " SUITE_KEYFRAME, {"acquire_suite", 4, -33}, 0, false},
        {"effect_for_reference", {"effect_for_reference", 1, -33}, 0, false},
        {"stream_for_param 4", {"stream_for_param", 1, -33}, 0, false},
        {"stream_value_at", {"stream_value_at", 1, -33}, 0, false},
        {"keyframe_count", {"keyframe_count", 1, -33}, 0, true},
        {"set_stream_value", {"set_stream_value", 1, -33}, 0, true},
        {"keyframe_at_time", {"keyframe_at_time", 1, -33}, 2, true},
        {"set_keyframe_value", {"set_keyframe_value", 1, -33}, 2, true},
    };
    for (const Case& c : cases) {
        host.log.clear();
        // Must be cleared together with the log: its entries are positions in that log, and one
        // left from an earlier case would point at the wrong call.
        host.faulted.clear();
        host.writes.clear();
        host.keyframes[PARAM_MIN1] = c.keyframes;
        // Removes the previous case's fault, so that exactly one call fails in each round.
        clear_faults(host);
        ASSERT_TRUE(add_fault(host, c.fault));
        EXPECT_EQ(write_param_value(&host.input, PARAM_MIN1, 9), -33) << c.call;
        EXPECT_TRUE(host.writes.empty()) << c.call;
        EXPECT_TRUE(host.balanced())
            << c.call << ": suites " << host.suites_held << " effects " << host.effects_held
            << " streams " << host.streams_held << " values " << host.values_held;
        EXPECT_EQ(host.count("dispose_stream_value"), c.value_disposed ? 1 : 0) << c.call;
        // Nothing but clean-up after the failing call.
        ASSERT_EQ(host.faulted.size(), 1u) << c.call;
        // Start at the failing call's own log entry, confirm it is the intended one, then step
        // past it so that only later calls are judged.
        auto at = host.log.begin() + static_cast<std::ptrdiff_t>(host.faulted[0]);
        ASSERT_EQ(*at, c.call);
        for (++at; at != host.log.end(); ++at) {
            // rfind with position 0 can match only at the start of the string, so this is a prefix
            // test.
            EXPECT_TRUE(at->rfind("dispose", 0) == 0 || at->rfind("release", 0) == 0)
                << c.call << " was followed by " << *at;
        }
    }
}

// A host that lacks a service the write needs gets the module's own code for a resource
// missing, not a code of its own, and everything it did hand out goes back.
TEST_F(WriteBack, AMissingSuiteEntryOrTableEndsTheWriteWithTheModulesCode) {
    // Each case takes away either one function of a suite or a suite's whole table.
    struct Case {
        const char* missing_entry;
        const char* tableless_suite;
        int keyframes;
    };
    // The two keyframe calls are paired with a count of 2, since a parameter without keyframes
    // never asks for them and the write would succeed.
    const Case cases[] = {
        {"effect_for_reference", "", 0}, {"stream_for_param", "", 0}, {"stream_value_at", "", 0},
        {"keyframe_count", "", 0},       {"set_stream_value", "", 0}, {"keyframe_at_time", "", 2},
        {"set_keyframe_value", "", 2},   {"", SUITE_EFFECT, 0},       {"", SUITE_KEYFRAME, 0},
    };
    // Pins the number itself, as comparing against the constant alone would not notice if its
    // value changed.
    ASSERT_EQ(RESULT_SERVICE_MISSING, -108);
    for (const Case& c : cases) {
        const std::string name = std::string(c.missing_entry) + c.tableless_suite;
        host.writes.clear();
        host.keyframes[PARAM_MIN1] = c.keyframes;
        host.missing_entry = c.missing_entry;
        host.tableless_suite = c.tableless_suite;
        EXPECT_EQ(write_param_value(&host.input, PARAM_MIN1, 9), RESULT_SERVICE_MISSING) << name;
        EXPECT_TRUE(host.writes.empty()) << name;
        EXPECT_TRUE(host.balanced())
            << name << ": suites " << host.suites_held << " effects " << host.effects_held
            << " streams " << host.streams_held << " values " << host.values_held;
    }
}

TEST_F(WriteBack, KeyToolConvertsToTheColourSpaceFirst) {
    // The Lab and YUV cases below depend on these curves and tables, so they are built before the
    // first sample is applied.
    build_lab_curve();
    build_gamma_curve(&host.input, 0.5555555555555556);
    ASSERT_EQ(build_yuv_tables(&host.state.yuv_tables), 0);
    struct Case {
        int space;
        uint8_t r, g, b;
        std::vector<double> values;
    };
    // The key tool sets Min and Max of a channel to the same number, hence the equal pairs. White
    // in Lab gives full lightness, 255, and the neutral 128 on both chroma channels.
    const Case cases[] = {
        {SPACE_RGB, 10, 20, 30, {10, 10, 20, 20, 30, 30}},
        {SPACE_YUV, 255, 0, 0, {76, 76, 98, 98, 248, 248}},
        {SPACE_LAB, 255, 255, 255, {255, 255, 128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        host.writes.clear();
        // Cleared so that expect_consumed() sees a redraw flag raised by this round, not by the
        // one before.
        host.output.out_flags = 0;
        capture(TOOL_KEY, c.space, 200, c.r, c.g, c.b);
        EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
        EXPECT_EQ(written(), ranges(c.values)) << "colour space " << c.space;
        // The captured colour stays in its converted form.
        EXPECT_EQ(host.state.sampled_color[0], 200);
        // Channel n sits at values[2 * (n - 1)], so indices 0 and 4 are the converted channels 1
        // and 3.
        EXPECT_EQ(host.state.sampled_color[1], c.values[0]);
        EXPECT_EQ(host.state.sampled_color[3], c.values[4]);
        expect_consumed();
    }
    DisposePtr(reinterpret_cast<Ptr>(host.state.yuv_tables.table[0]));
}

// The colour 10, 20, 30 lies within 5 to 15, 20 to 40 and 0 to 255, with 20 exactly on a bound. No
// range moves, yet each one is still sent to the host.
TEST_F(WriteBack, AddInsideEveryRangeStillWritesAllSix) {
    host.set_bounds(5, 15, 20, 40, 0, 255);
    capture(TOOL_ADD, SPACE_RGB, 255, 10, 20, 30);
    EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
    EXPECT_EQ(written(), ranges({5, 15, 20, 40, 0, 255}));
    expect_consumed();
}

// 70 lifts Max1 from 60, 1 lowers Min2 from 5, and 30 already equals both bounds of channel 3.
TEST_F(WriteBack, AddWidensFromTheValuesTheEventBrought) {
    host.set_bounds(50, 60, 5, 6, 30, 30);
    capture(TOOL_ADD, SPACE_RGB, 255, 70, 1, 30);
    EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
    EXPECT_EQ(written(), ranges({50, 70, 1, 6, 30, 30}));
    // The parameter array itself is the host's and stays as it came.
    EXPECT_EQ(host.value(PARAM_MAX1), 60);
    // apply_add_tool marks the records it is given as edited, so that marking must not show up in
    // the host's own array.
    EXPECT_EQ(host.records[PARAM_MAX1].edit_flags, 0);
}

TEST_F(WriteBack, SubtractSetsTheDivisorFromTheColourSpace) {
    struct Case {
        int space;
        int divisor_before;
        int divisor_after;
        std::vector<double> values;
    };
    // Fuzziness 20: channel 1 length 20 (95 steps Min to 103); chroma length 6 outside RGB, so
    // 93 is out of reach, 20 in RGB, so 93 steps Min to 101.
    const Case cases[] = {
        {SPACE_RGB, 3, 1, {103, 200, 101, 200, 101, 200}},
        {SPACE_YUV, 1, 3, {103, 200, 100, 200, 100, 200}},
    };
    for (const Case& c : cases) {
        host.writes.clear();
        host.set_bounds(100, 200, 100, 200, 100, 200);
        // The divisor is a global that outlives each call. Starting from the other space's value
        // shows that the write-back sets it before the subtract rule reads it.
        chroma_fuzz_divisor = c.divisor_before;
        // Feed the subtract write-back already-converted values directly.
        uint8_t pixel[4] = {255, 95, 93, 93};
        host.records[PARAM_COLOR_SPACE].u.value = c.space;
        EXPECT_EQ(write_subtract_sample(&host.input, host.params, pixel), 0);
        EXPECT_EQ(chroma_fuzz_divisor, c.divisor_after);
        EXPECT_EQ(written(), ranges(c.values)) << "colour space " << c.space;
        EXPECT_EQ(pixel[1], 95);
    }
}

// Writes are not rolled back: Min1 and Max1 keep their new values when Min2 fails, and the error
// code is returned to the caller.
TEST_F(WriteBack, AFailedWriteStopsTheSequenceAndKeepsEarlierValues) {
    capture(TOOL_KEY, SPACE_RGB, 255, 10, 20, 30);
    ASSERT_TRUE(add_fault(host, {"stream_for_param", 3, -33}));  // PARAM_MIN2, after MIN1 and MAX1
    EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), -33);
    EXPECT_EQ(written(), ranges({10, 10}));
    // Indices 7 and 9 are Max2 and Max3; their absence shows that the remaining parameters are not
    // even looked up.
    EXPECT_EQ(host.count("stream_for_param 7"), 0);
    EXPECT_EQ(host.count("stream_for_param 9"), 0);
    // Six writes at most, each acquiring the four suites afresh: three acquisitions so far.
    EXPECT_EQ(host.count("acquire_suite " SUITE_STREAM), 3);
    expect_consumed();
}

// The choice between stream and keyframe is made for each parameter on its own, so one sample can
// use both ways.
TEST_F(WriteBack, KeyframedAndPlainParametersMix) {
    host.keyframes[PARAM_MIN1] = 1;
    host.keyframes[PARAM_MAX3] = 4;
    capture(TOOL_KEY, SPACE_RGB, 255, 1, 2, 3);
    EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
    ASSERT_EQ(host.writes.size(), 6u);
    for (const FakeWrite& w : host.writes) {
        EXPECT_EQ(w.keyframe, w.index == PARAM_MIN1 || w.index == PARAM_MAX3) << w.index;
    }
    // The keyframe suite is acquired for each of the six writes, including the four whose
    // parameters have no keyframes.
    EXPECT_EQ(host.count("acquire_suite " SUITE_KEYFRAME), 6);
    expect_consumed();
}

// Values that match no tool, here 3 and -7, behave like TOOL_NONE: success is returned and the
// host is not called, but the sample still counts as consumed and a redraw is requested.
TEST_F(WriteBack, NoToolAppliesNothing) {
    for (int tool : {static_cast<int>(TOOL_NONE), 3, -7}) {
        host.log.clear();
        host.output.out_flags = 0;
        capture(tool, SPACE_RGB, 255, 10, 20, 30);
        host.state.sample_tool = tool;
        EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
        EXPECT_TRUE(host.log.empty()) << "tool " << tool;
        EXPECT_EQ(host.state.sampled_color[1], 10) << "nothing converted";
        expect_consumed();
    }
}

TEST_F(WriteBack, YuvWithoutTablesStillConvertsTheColour) {
    // A state whose initialisation stopped before its YUV tables were built: the conversion
    // must still give the true Y, U, V rather than write the raw colour into the ranges.
    host.state.yuv_tables = {};
    capture(TOOL_KEY, SPACE_YUV, 255, 255, 0, 0);
    EXPECT_EQ(apply_sample(&host.input, &host.output, host.params), 0);
    // The same numbers as for pure red in KeyToolConvertsToTheColourSpaceFirst, where the tables
    // exist, so both ways of converting must agree.
    EXPECT_EQ(written(), ranges({76, 76, 98, 98, 248, 248}));
    expect_consumed();
}

}  // namespace
