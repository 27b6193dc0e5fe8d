// Time in a shot: the frame rate, keyframe times in seconds or frames, and their conversion to
// the host's integer time.
//
// The host counts time in units of 1/time_scale seconds. The program picks the clock from the
// frame rate num/den: time_scale = num and one frame lasts den units. Every frame then starts
// on a whole unit (frame N at N * den), so frame times are exact at any rate, 29.97 fps
// (30000/1001) included, and a keyframe set on a frame lands on that frame. Times in seconds
// are rounded to the nearest unit, halves away from zero, as the host rounds.
#pragma once

#include <cstdint>
#include <string>

namespace huesift_app {

// Frames per second as an exact fraction num/den, in lowest terms.
struct FrameRate {
    int32_t num = 24;
    int32_t den = 1;
};
bool operator==(const FrameRate& a, const FrameRate& b);

// Rates lie between 1 and 1000 frames per second, and num and den are at most
// FRAME_RATE_TERM_LIMIT, which leaves the host's 32-bit clock over half an hour at any rate
// and 19 hours at 29.97.
constexpr int32_t FRAME_RATE_TERM_LIMIT = 1'000'000;

// "--fps": a whole number ("24"), a fraction ("30000/1001", "24/1") or a decimal ("12.5").
// A decimal with two or more decimals that is N*1000/1001 rounded to its digits means that
// exact rate: "23.976" and "23.98" are 24000/1001, "29.97" 30000/1001, "47.952" 48000/1001,
// "59.94" 60000/1001, "119.88" 120000/1001. Any other decimal is taken as written ("23.97" is
// 2397/100); a fraction is always taken as written, so "23976/1000" is that rate. Refused,
// with a bad-argument AppError naming `option`: zero, negative, below 1 or above 1000, terms
// over FRAME_RATE_TERM_LIMIT once reduced, anything else.
FrameRate parse_fps(const std::string& option, const std::string& text);
// "24", "12.5" for a rate a short decimal writes exactly, else "30000/1001".
std::string fps_text(const FrameRate& rate);

// The host's clock at a rate: its units per second, and the units of one frame.
inline int32_t host_time_scale(const FrameRate& rate) {
    return rate.num;
}
inline int32_t host_frame_duration(const FrameRate& rate) {
    return rate.den;
}
// The largest frame number whose time the host's clock holds (the smallest is its negative).
int32_t host_frame_limit(const FrameRate& rate);

// Frame N's host time, N * den. Throws an AppError naming the frame when it lies past
// host_frame_limit().
int32_t frame_to_host_time(int32_t frame, const FrameRate& rate);
// The frame showing at a host time: the last frame that starts at or before it.
int32_t host_time_to_frame(int32_t time, const FrameRate& rate);

// A shot's clock: the host's time 0 is the shot's first frame, `start` as its files or
// --start-frame number it (a video's first frame is 0 without one). A shot then keys alike as
// a video and as its sequence numbered from 1001, and its keyframes, --time and --keyframe
// count from its first frame however it is numbered.
struct ShotClock {
    FrameRate rate;
    int32_t start = 0;
};
// Frame `frame`'s host time, (frame - start) * den. Throws an AppError naming the frame when
// it lies past the host's clock.
int32_t shot_frame_time(const ShotClock& clock, int32_t frame);
// The frame showing at a host time, start + host_time_to_frame(). Throws an AppError when
// that frame's number lies past FRAME_NUMBER_LIMIT's range.
int32_t shot_frame_at(const ShotClock& clock, int32_t time);
// Seconds to host time, to the nearest unit, halves away from zero. The double counts as the
// shortest decimal that reads back as it, which is the number as a file or a user wrote it:
// 2.3 s at 25 fps is 57.5 units and so 58, as key_time_to_host_time() takes the text "2.3",
// though the double nearest 2.3 lies a little below it. Throws an AppError for a time that is
// not finite or lies outside the host's clock.
int32_t seconds_to_host_time(double seconds, const FrameRate& rate);
// A host time in seconds: the double nearest to time / time_scale, which seconds_to_host_time
// takes back to `time` exactly.
double host_time_to_seconds(int32_t time, const FrameRate& rate);

// A keyframe time as the user wrote it: seconds ("1.5", up to 999999 with up to nine
// decimals) or a frame ("48f"; no negative frames). Seconds are kept as the decimal was
// written, so that its conversion is exact.
struct KeyTime {
    bool in_frames = false;
    int64_t number = 0;    // the frame, or the seconds in units of 10^-decimals
    int32_t decimals = 0;  // 0 to 9; 0 for a frame
};
KeyTime parse_key_time(const std::string& option, const std::string& text);
// The host time of a keyframe time: a frame's exactly, seconds to the nearest unit (halves
// away from zero). Throws an AppError naming `option` when it lies outside the host's clock.
int32_t key_time_to_host_time(const std::string& option, const KeyTime& time,
                              const FrameRate& rate);

}  // namespace huesift_app
