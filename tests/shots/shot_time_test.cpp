// Frame rates, keyframe times, and their conversion to the host's integer clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "app/frame_time.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace huesift_app {
// Checks how frame-rate and keyframe-time text becomes exact integer units of the host's clock,
// and which input is refused. A rate is a fraction: the clock runs `num` units a second and a
// frame lasts `den` units, so frame times need no rounding. Text goes through `parse_fps` or
// `parse_key_time` first, and the parsed value then goes to the conversions. Accepted input is
// compared with tables of expected values, while refused input goes through `refusal`, which
// checks the exception, its exit code and its one-line message. `PrintTo` makes a failed
// comparison show a rate as num/den.
void PrintTo(const FrameRate& r, std::ostream* os) {
    *os << r.num << "/" << r.den;
}
}  // namespace huesift_app

namespace shots_test {
namespace {

using namespace huesift_app;
using test_support::operator<<;

// ---- --fps --------------------------------------------------------------------------------

struct FpsCase {
    // Becomes part of the test's name through `CaseName`, so it must be unique in its table and
    // hold only letters, digits and underscores.
    const char* name;
    const char* text;
    // Given in lowest terms: 48/2 is expected as 24/1, and 23976/1000 as 2997/125.
    FrameRate rate;
    // A whole rate is written without a denominator and 25/2 as 12.5, but 24000/1001 stays a
    // fraction because its decimal never ends.
    const char* written;  // fps_text
};

class Fps : public ::testing::TestWithParam<FpsCase> {};

TEST_P(Fps, IsAnExactRate) {
    const FpsCase& c = GetParam();
    const FrameRate rate = parse_fps("--fps", c.text);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(fps_text(rate), c.written);
}

// A decimal that is an NTSC rate rounded to the digits given stands for that exact rate:
// 30000/1001 is 29.97002997..., so both 29.97 and 29.970030 mean it. 23.97 stays 2397/100, since
// 23.976... rounds to 23.98 at two decimals. A fraction is only reduced, never moved to a nearby
// NTSC rate.
const FpsCase FPS_CASES[] = {
    {"film", "24", {24, 1}, "24"},
    {"pal", "25", {25, 1}, "25"},
    {"ntsc_film", "23.976", {24000, 1001}, "24000/1001"},
    {"ntsc_film_short", "23.98", {24000, 1001}, "24000/1001"},
    {"ntsc_video", "29.97", {30000, 1001}, "30000/1001"},
    {"ntsc_double_film", "47.952", {48000, 1001}, "48000/1001"},
    {"ntsc_high", "59.94", {60000, 1001}, "60000/1001"},
    {"ntsc_high_trailing_zero", "59.940", {60000, 1001}, "60000/1001"},
    {"ntsc_very_high", "119.88", {120000, 1001}, "120000/1001"},
    {"ntsc_six_decimals", "29.970030", {30000, 1001}, "30000/1001"},
    {"fraction", "30000/1001", {30000, 1001}, "30000/1001"},
    {"fraction_of_one", "24/1", {24, 1}, "24"},
    {"fraction_reduced", "48/2", {24, 1}, "24"},
    {"fraction_as_written", "23976/1000", {2997, 125}, "23.976"},
    {"plain_decimal", "12.5", {25, 2}, "12.5"},
    {"decimal_not_ntsc", "23.97", {2397, 100}, "23.97"},
    {"one_decimal_as_written", "29.9", {299, 10}, "29.9"},
    {"whole_with_zeros", "24.00", {24, 1}, "24"},
    {"trailing_dot", "24.", {24, 1}, "24"},
    {"slowest", "1", {1, 1}, "1"},
    {"fastest", "1000", {1000, 1}, "1000"},
    {"fastest_fraction", "1000000/1000", {1000, 1}, "1000"},
};

INSTANTIATE_TEST_SUITE_P(Rates, Fps, ::testing::ValuesIn(FPS_CASES), test_support::CaseName());

// Shares the name `Fps` with the parameterised suite without a clash, because those tests run
// under the prefixed name `Rates/Fps`.
TEST(Fps, RefusesZeroNegativeAbsurdAndMalformedRates) {
    struct Case {
        const char* text;
        const char* names;
    };
    const char* const shape = "is not a frame rate (such as 24, 29.97 or 30000/1001)";
    // The expected reason depends on how far the text can be read. Nine digits are read and found
    // above 1000, while ten digits get the general message; likewise a minus sign is read as a
    // negative rate, but a plus sign is malformed. 29.970029 misses the six-decimal rounding of
    // 30000/1001 by one digit, so it is taken literally and is too fine.
    const Case cases[] = {
        {"0", "is not above 0"},
        {"0.0", "is not above 0"},
        {"0/1", "is not above 0"},
        {"-24", "is not above 0"},
        {"-30000/1001", "is not above 0"},
        {"1/0", "has a zero denominator"},
        {"0.5", "is below 1 frame per second"},
        {"1/2", "is below 1 frame per second"},
        {"1001", "is above 1000 frames per second"},
        {"1000.001", "is above 1000 frames per second"},
        {"1000001/1", "is above 1000 frames per second"},
        {"999999999", "is above 1000 frames per second"},
        {"29.970029", "finer than the host's clock can run; give it as N/D"},
        {"2000001/2000000", "finer than the host's clock"},
        {"", shape},
        {".", shape},
        {"abc", shape},
        {"24fps", shape},
        {"+24", shape},
        {"1e3", shape},
        {"24.5.1", shape},
        {"24/", shape},
        {"/24", shape},
        {"24/1/1", shape},
        {"2.4/1", shape},
        {"9999999999", shape},
        {"24.0000000001", shape},
    };
    for (const Case& c : cases) {
        const std::string message =
            refusal([&] { parse_fps("--fps", c.text); }, EXIT_BAD_ARGUMENTS, c.names);
        // `rfind` from position 0 can match only at the start, so this checks that the message
        // opens with the option and the text as typed. It also fails on the empty string `refusal`
        // returns when nothing was thrown.
        EXPECT_EQ(message.rfind(std::string("--fps: '") + c.text + "'", 0), 0u) << message;
    }
}

// ---- The host's clock ---------------------------------------------------------------------

struct ClockCase {
    const char* name;
    const char* fps;
};

class HostClock : public ::testing::TestWithParam<ClockCase> {};

// Over a long shot every frame starts on a whole unit, the frame at each of its units is
// itself, and times in seconds, frames or decimal text all land on the frame's time.
TEST_P(HostClock, FrameTimesAreExactOverALongShot) {
    const FrameRate rate = parse_fps("--fps", GetParam().fps);
    // At 29.97 fps this means 30000 units a second and 1001 units a frame.
    EXPECT_EQ(host_time_scale(rate), rate.num);
    EXPECT_EQ(host_frame_duration(rate), rate.den);
    const double fps = static_cast<double>(rate.num) / rate.den;
    // The longest run here, 100000 frames of 1001 units, ends at 100100000, well inside 32 bits.
    for (int32_t frame = -1000; frame <= 100000; ++frame) {
        const int32_t t = frame_to_host_time(frame, rate);
        // Multiplied in 64 bits, so that the expected value cannot itself overflow.
        ASSERT_EQ(int64_t{t}, int64_t{frame} * rate.den) << frame;
        ASSERT_EQ(host_time_to_frame(t, rate), frame) << frame;
        // The last unit before the next frame still belongs to this one. With a denominator of 1
        // it is the same unit as the first.
        ASSERT_EQ(host_time_to_frame(t + rate.den - 1, rate), frame) << frame;
        // Seconds as the settings file keeps them, and as a program computes them.
        ASSERT_EQ(seconds_to_host_time(host_time_to_seconds(t, rate), rate), t) << frame;
        ASSERT_EQ(seconds_to_host_time(frame / fps, rate), t) << frame;
        // The remaining checks go through key time text, which refuses a minus sign.
        if (frame < 0) continue;
        ASSERT_EQ(
            key_time_to_host_time("--keyframe",
                                  parse_key_time("--keyframe", std::to_string(frame) + "f"), rate),
            t)
            << frame;
        // The frame's time written with nine decimals, as a user might copy it.
        char text[32];
        // Nine decimals are off by at most half a nanosecond. Even at the finest clock here,
        // 999999 units a second, that is about 0.0005 of a unit, so rounding still finds the right
        // one.
        std::snprintf(text, sizeof text, "%.9f", frame / fps);
        ASSERT_EQ(key_time_to_host_time("--keyframe", parse_key_time("--keyframe", text), rate), t)
            << text;
    }
    // Every unit of the clock reads back through seconds, over a stretch at the shot's end.
    const int32_t end = frame_to_host_time(100000, rate);
    // Covers the units inside frames too, which the loop over frame starts does not send through
    // seconds.
    for (int32_t t = end - 5000; t <= end + 5000; ++t)
        ASSERT_EQ(seconds_to_host_time(host_time_to_seconds(t, rate), rate), t) << t;
}

// `finest` has the largest numerator of the table: 999999 units a second, 1000 to a frame.
const ClockCase CLOCK_CASES[] = {
    {"fps24", "24"},         {"fps25", "25"},     {"fps29_97", "29.97"}, {"fps59_94", "59.94"},
    {"fps23_976", "23.976"}, {"fps12_5", "12.5"}, {"fps1000", "1000"},   {"finest", "999999/1000"},
};

INSTANTIATE_TEST_SUITE_P(Rates, HostClock, ::testing::ValuesIn(CLOCK_CASES),
                         test_support::CaseName());

TEST(HostClockRange, FramesPastTheClockAreRefused) {
    const FrameRate ntsc{30000, 1001};
    const int32_t limit = host_frame_limit(ntsc);
    EXPECT_EQ(limit, 2145338);  // 2^31 / 1001: about 19.9 hours at 29.97 fps
    // 2145338 * 1001 is 2147483338, which still fits in an `int`; one more frame would add 1001
    // and pass 2147483647.
    EXPECT_EQ(frame_to_host_time(limit, ntsc), limit * 1001);
    EXPECT_EQ(frame_to_host_time(-limit, ntsc), -limit * 1001);
    refusal([&] { frame_to_host_time(limit + 1, ntsc); }, EXIT_RUN_FAILED,
            "frame 2145339 lies past the host's clock at 30000/1001 fps (frames -2145338 to "
            "2145338)");
    refusal([&] { frame_to_host_time(-limit - 1, ntsc); }, EXIT_RUN_FAILED, "frame -2145339");
    // With one unit to a frame, the limit is the largest 32-bit value itself.
    EXPECT_EQ(host_frame_limit(FrameRate{24, 1}), 2147483647);
}

TEST(HostClockRange, FramesBeforeZeroStartAtTheirUnit) {
    const FrameRate ntsc{30000, 1001};
    // Division has to round down, not toward zero: -1 / 1001 in C++ is 0, which would put the unit
    // before the start into frame 0. Frame -1 covers units -1001 to -1.
    EXPECT_EQ(host_time_to_frame(-1, ntsc), -1);
    EXPECT_EQ(host_time_to_frame(-1001, ntsc), -1);
    EXPECT_EQ(host_time_to_frame(-1002, ntsc), -2);
    EXPECT_EQ(host_time_to_frame(1000, ntsc), 0);
}

// Seconds round to the nearest unit, halves away from zero, as the decimal says: the doubles
// nearest 2.3 and 0.58 lie below the halves that 2.3 s and 0.58 s make at 25 fps.
TEST(SecondsToHostTime, RoundToTheNearestUnitHalvesAwayFromZero) {
    struct Case {
        const char* text;
        FrameRate rate;
        int32_t units;
    };
    // Several rows sit on or beside a half: 0.0625 s at 24 fps is 1.5 units and gives 2, and 0.02
    // s is 0.48 units at 24 fps but 0.5 at 25, giving 0 and 1. The last row is 2147483640 units,
    // seven below the largest 32-bit value.
    const Case cases[] = {
        {"1.5", {24, 1}, 36},
        {"0.0625", {24, 1}, 2},
        {"0.02", {24, 1}, 0},
        {"0.02", {25, 1}, 1},
        {"0.1", {25, 1}, 3},
        {"2.3", {25, 1}, 58},
        {"0.58", {25, 1}, 15},
        {"0.00105", {30000, 1001}, 32},
        {"0.000525", {60000, 1001}, 32},
        {"0.000016", {30000, 1001}, 0},
        {"0.0000167", {30000, 1001}, 1},
        {"0", {24, 1}, 0},
        {"71582.788", {30000, 1001}, 2147483640},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_time_to_host_time("--keyframe", parse_key_time("--keyframe", c.text), c.rate),
                  c.units)
            << c.text;
        // The same text now goes through a double, and must give the same units as the decimal
        // route above.
        const double seconds = std::stod(c.text);
        EXPECT_EQ(seconds_to_host_time(seconds, c.rate), c.units) << c.text;
        // Halves mirror around zero: 57.5 units give 58, and -57.5 give -58.
        EXPECT_EQ(seconds_to_host_time(-seconds, c.rate), -c.units) << c.text;
    }
    // The smallest positive double must come out as 0 units, not be refused or rounded up.
    EXPECT_EQ(seconds_to_host_time(5e-324, FrameRate{24, 1}), 0);
}

TEST(SecondsToHostTime, TimesPastTheClockAreRefused) {
    const FrameRate ntsc{30000, 1001};
    // 71582.8 s would be 2147484000 units, just past 32 bits. NaN needs its own care, as every
    // ordered comparison with it is false and a plain range check could let it through.
    for (double s : {71582.8, -71582.8, 1e300, double(INFINITY), double(-INFINITY), double(NAN)})
        refusal([&] { seconds_to_host_time(s, ntsc); }, EXIT_RUN_FAILED,
                "s lies past the host's clock at 30000/1001 fps (up to 71582 s)");
    EXPECT_EQ(seconds_to_host_time(-71582.788, ntsc), -2147483640);
}

// ---- Keyframe times -----------------------------------------------------------------------

TEST(KeyTime, ParsesSecondsAndFrames) {
    struct Case {
        const char* text;
        bool in_frames;
        // The digits without their point; the value is `number` / 10^`decimals`, so 1.5 is 15 with
        // 1 decimal. 999999.999999999 takes fifteen digits, hence 64 bits.
        int64_t number;
        int32_t decimals;
    };
    const Case cases[] = {
        {"1.5", false, 15, 1},
        {"0", false, 0, 0},
        {".25", false, 25, 2},
        {"2.", false, 2, 0},
        {"999999.999999999", false, 999999999999999, 9},
        {"48f", true, 48, 0},
        {"0f", true, 0, 0},
        {"999999999f", true, 999999999, 0},
    };
    for (const Case& c : cases) {
        const KeyTime t = parse_key_time("--keyframe", c.text);
        EXPECT_EQ(t.in_frames, c.in_frames) << c.text;
        EXPECT_EQ(t.number, c.number) << c.text;
        EXPECT_EQ(t.decimals, c.decimals) << c.text;
    }
}

TEST(KeyTime, RefusesNegativeAndMalformedTimes) {
    const char* const shape = "is not a time: seconds (1.5) or a frame (48f), not negative";
    // The size limits show here: seconds take up to six digits before the point and nine after it,
    // and a frame number up to nine digits.
    for (const char* text : {"", "f", "-1", "-1f", "-0.5", "1.5f", "48F", "1e3", "1000000",
                             "1.0000000001", " 1", "1..5", "1,5", "1000000000f", "f48"}) {
        const std::string message =
            refusal([&] { parse_key_time("--keyframe", text); }, EXIT_BAD_ARGUMENTS, shape);
        EXPECT_EQ(message.rfind(std::string("--keyframe: '") + text + "'", 0), 0u) << message;
    }
}

TEST(KeyTime, TimesPastTheClockAreRefused) {
    const FrameRate ntsc{30000, 1001};
    // Parsing does not know the rate, so whether a time fits is decided at conversion: this frame
    // fits at 24 fps, where a frame is one unit, but would not at 30000/1001.
    EXPECT_EQ(key_time_to_host_time("--keyframe", parse_key_time("--keyframe", "999999999f"),
                                    FrameRate{24, 1}),
              999999999);
    EXPECT_EQ(key_time_to_host_time("--keyframe", parse_key_time("--keyframe", "2145338f"), ntsc),
              2145338 * 1001);
    struct Case {
        const char* text;
        const char* names;
    };
    // These are refused as bad arguments naming the option, whereas `frame_to_host_time` and
    // `seconds_to_host_time` fail with `EXIT_RUN_FAILED`. The time is quoted as typed, so
    // 999999.050 keeps its last zero.
    for (const Case& c :
         {Case{"2145339f",
               "--keyframe: the time 2145339f lies past the host's clock at "
               "30000/1001 fps (up to frame 2145338)"},
          Case{"3000000f", "the time 3000000f"},
          Case{"71582.8",
               "the time 71582.8 s lies past the host's clock at 30000/1001 fps (up "
               "to 71582 s)"},
          Case{"999999.050", "the time 999999.050 s"}})
        refusal(
            [&] {
                key_time_to_host_time("--keyframe", parse_key_time("--keyframe", c.text), ntsc);
            },
            EXIT_BAD_ARGUMENTS, c.names);
}

}  // namespace
}  // namespace shots_test
