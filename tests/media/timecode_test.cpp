// Timecodes counted on by frames: the first frame of a part of a video keeps the time of day it
// had in the whole, drop-frame and past midnight included.
#include "media/timecode.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace media_test {
namespace {

using test_support::operator<<;

struct TimecodeCase {
    const char* name;
    const char* timecode;
    media::Rational rate;
    int64_t frames;
    const char* after;  // "" when it is no timecode at that rate
};

class TimecodeAfter : public testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeAfter, CountsOnAsTheClockOnTheTapeDoes) {
    const TimecodeCase& c = GetParam();
    EXPECT_EQ(media::timecode_after(c.timecode, c.rate, c.frames), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Timecodes, TimecodeAfter,
    testing::Values(
        TimecodeCase{"unmoved", "01:00:00:00", {24, 1}, 0, "01:00:00:00"},
        TimecodeCase{"into_the_next_second", "01:00:00:23", {24, 1}, 1, "01:00:01:00"},
        TimecodeCase{"at_25", "10:59:59:24", {25, 1}, 1, "11:00:00:00"},
        // 29.97 drop-frame skips the numbers 00 and 01 at each minute but every tenth.
        TimecodeCase{"drop_frame_minute", "00:00:59;29", {30000, 1001}, 1, "00:01:00;02"},
        TimecodeCase{"drop_frame_tenth_minute", "00:09:59;29", {30000, 1001}, 1, "00:10:00;00"},
        TimecodeCase{"non_drop_at_29_97", "00:00:59:29", {30000, 1001}, 1, "00:01:00:00"},
        TimecodeCase{"past_midnight", "23:59:59:23", {24, 1}, 2, "00:00:00:01"},
        TimecodeCase{"a_day_later", "01:00:00:00", {24, 1}, 24 * 86400, "01:00:00:00"},
        TimecodeCase{"frame_field_past_the_rate", "01:00:00:30", {24, 1}, 0, ""},
        TimecodeCase{"drop_frame_at_24", "01:00:00;00", {24, 1}, 0, ""},
        TimecodeCase{"not_a_timecode", "one o'clock", {24, 1}, 0, ""},
        TimecodeCase{"none", "", {24, 1}, 5, ""}),
    test_support::CaseName());

}  // namespace
}  // namespace media_test
