/*
 * Parses and prints frame rates and times, and converts between frames, seconds and the host's
 * 32-bit clock. A rate num/den stands for a clock of num units a second on which a frame lasts den
 * units, so whole frames convert without rounding. Text becomes a Decimal, and a Decimal becomes a
 * rate or a count of units in integer arithmetic. The inner helpers report bad or too large input
 * as nullopt; the outer functions turn that into an error naming the option, the frame or the
 * time. Other code here counts on rates being in lowest terms, as parse_fps leaves them.
 */
#include "app/frame_time.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>

#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/text.h"

namespace huesift_app {
namespace {

// Held in 64 bits so that sums, products and -CLOCK_MIN, which is 2147483648, do not overflow.
constexpr int64_t CLOCK_MAX = std::numeric_limits<int32_t>::max();
constexpr int64_t CLOCK_MIN = std::numeric_limits<int32_t>::min();

// An int64 holds powers up to 10^18; read_decimal needs at most 10^16. Zero or less gives 1.
int64_t power_of_ten(int32_t n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The digits of `s` as a number, or nullopt when it is not all digits or has more than
// `max_digits` after its leading zeros. "" reads as 0.
std::optional<int64_t> digits_value(const std::string& s, size_t max_digits) {
    size_t significant = 0;
    int64_t v = 0;
    for (char c : s) {
        if (!is_ascii_digit(c)) return std::nullopt;
        // Leading zeros are free, later ones count: "0100" has three significant digits.
        if (v > 0 || c != '0') ++significant;
        // Checked before the digit is added, so the value stays below 10^max_digits.
        if (significant > max_digits) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A decimal "W.F" (W or F may be empty, not both) as number / 10^decimals.
struct Decimal {
    // 29.97 is number 2997 with 2 decimals.
    int64_t number = 0;
    int32_t decimals = 0;
};
std::optional<Decimal> read_decimal(const std::string& text, size_t whole_digits,
                                    size_t max_decimals) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Zeros count towards the decimals, since their number sets the scale.
    if ((whole.empty() && frac.empty()) || frac.size() > max_decimals) return std::nullopt;
    auto w = digits_value(whole, whole_digits);
    auto f = digits_value(frac, max_decimals);
    if (!w || !f) return std::nullopt;
    const auto decimals = static_cast<int32_t>(frac.size());
    // "1.05" gives 1 * 100 + 5 = 105 with 2 decimals; the length of the fraction, not its value,
    // keeps it apart from "1.5". The callers' digit limits keep the result below 10^18, within an
    // int64.
    return Decimal{*w * power_of_ten(decimals) + *f, decimals};
}

// number / 10^decimals is N*1000/1001 rounded to `decimals` digits, for some whole N: the
// rate as NTSC equipment runs it. Returns N.
std::optional<int64_t> ntsc_base(const Decimal& d) {
    const int64_t scale = power_of_ten(d.decimals);
    // For 29.97 the scale is 100 and n is 3049997 / 100000 = 30. Rounding 30000/1001 back to two
    // decimals gives 2997, a match; 29.98 also finds 30 but fails that check.
    const int64_t n = (d.number * 1001 + 500 * scale) / (1000 * scale);  // the nearest N
    // N*1000/1001 is never halfway between two decimals (1001 is odd), so rounding is plain.
    if (n > 0 && (2 * n * 1000 * scale + 1001) / 2002 == d.number) return n;
    return std::nullopt;
}

// number / 10^decimals seconds, negated when `negative`, on the host's clock: to the nearest
// unit, halves away from zero, computed exactly. nullopt past the clock.
std::optional<int32_t> decimal_to_host_time(bool negative, const Decimal& d,
                                            const FrameRate& rate) {
    using Wide = unsigned __int128;
    if (d.decimals > 30) return 0;  // under 10^-13 s: far below one unit at any rate
    Wide scale = 1;
    for (int32_t i = 0; i < d.decimals; ++i) scale *= 10;
    // Adding half the divisor before dividing rounds halves up: 0.5 s at 25 fps is 12.5 units and
    // gives 13. The sign is put on afterwards, so -0.5 s gives -13.
    const Wide units =
        (2 * static_cast<Wide>(d.number) * static_cast<Wide>(rate.num) + scale) / (2 * scale);
    // The negative side reaches one unit further, as in an int32. The test comes before narrowing,
    // which would otherwise lose the high bits.
    if (units > static_cast<Wide>(negative ? -CLOCK_MIN : CLOCK_MAX)) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(units)
                                         : static_cast<int64_t>(units));
}

// "48f", "1.5 s".
std::string key_time_text(const KeyTime& time) {
    if (time.in_frames) return std::to_string(time.number) + "f";
    const int64_t scale = power_of_ten(time.decimals);
    std::string text = std::to_string(time.number / scale);
    // Adding the scale and cutting off the leading 1 keeps the zeros: for 1.05, 100 + 5 gives
    // "105", then "05".
    if (time.decimals > 0) text += "." + std::to_string(scale + time.number % scale).substr(1);
    return text + " s";
}

std::string rate_words(const FrameRate& rate) {
    return "at " + fps_text(rate) + " fps";
}

}  // namespace

// Compares terms, not values: 48/2 would differ from 24/1, which is why parse_fps reduces.
bool operator==(const FrameRate& a, const FrameRate& b) {
    return a.num == b.num && a.den == b.den;
}

FrameRate parse_fps(const std::string& option, const std::string& text) {
    const char* const shape = "is not a frame rate (such as 24, 29.97 or 30000/1001)";
    if (!text.empty() && text[0] == '-') refuse_value(option, text, "is not above 0");
    int64_t num = 0, den = 1;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        auto n = digits_value(text.substr(0, slash), 9);
        auto d = digits_value(text.substr(slash + 1), 9);
        // digits_value reads "" as 0, so an empty side has to be refused by position. refuse_value
        // must not return, as both values are read right after.
        if (slash == 0 || slash + 1 == text.size() || !n || !d) refuse_value(option, text, shape);
        if (*d == 0) refuse_value(option, text, "has a zero denominator");
        num = *n;
        den = *d;
    } else {
        // Whole parts past 9999 are refused as too high below, not read.
        auto d = read_decimal(text, 9, 9);
        if (!d) refuse_value(option, text, shape);
        // Comes before ntsc_base, whose products fit in 64 bits because the number is bounded
        // here.
        if (d->number > 1000 * power_of_ten(d->decimals))
            refuse_value(option, text, "is above 1000 frames per second");
        // One decimal is too coarse to tell: 30000/1001 rounds to 30.0, so "30.0" would be taken
        // for the NTSC rate.
        auto ntsc = d->decimals >= 2 ? ntsc_base(*d) : std::nullopt;
        // 29.97 becomes 30000/1001, while 12.5 becomes 125/10 and is reduced to 25/2 below.
        num = ntsc ? *ntsc * 1000 : d->number;
        den = ntsc ? 1001 : power_of_ten(d->decimals);
    }
    if (num == 0) refuse_value(option, text, "is not above 0");
    const int64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (num < den) refuse_value(option, text, "is below 1 frame per second");
    if (num > 1000 * den) refuse_value(option, text, "is above 1000 frames per second");
    // Tested after reducing, so a rate written with large terms passes if its lowest terms are
    // small enough.
    if (num > FRAME_RATE_TERM_LIMIT || den > FRAME_RATE_TERM_LIMIT)
        refuse_value(option, text,
                     "is finer than the host's clock can run; give it as N/D with N and D up to " +
                         std::to_string(FRAME_RATE_TERM_LIMIT));
    return FrameRate{static_cast<int32_t>(num), static_cast<int32_t>(den)};
}

std::string fps_text(const FrameRate& rate) {
    if (rate.den == 1) return std::to_string(rate.num);
    // A denominator that divides 1000 is exact in three decimals: 25/2 is 12500 thousandths,
    // printed as "12.5". Others, such as 30000/1001, stay a fraction.
    if (1000 % rate.den == 0) {
        const int64_t thousandths = int64_t{rate.num} * (1000 / rate.den);
        // The added 1000 keeps leading zeros. Trimming stops at a non-zero digit, which a rate in
        // lowest terms has here because its denominator is above 1.
        std::string frac = std::to_string(1000 + thousandths % 1000).substr(1);
        while (frac.back() == '0') frac.pop_back();
        return std::to_string(thousandths / 1000) + "." + frac;
    }
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

// The last frame whose start fits the clock: 2145338 for a denominator of 1001, at unit
// 2147483338.
int32_t host_frame_limit(const FrameRate& rate) {
    return static_cast<int32_t>(CLOCK_MAX / rate.den);
}

int32_t frame_to_host_time(int32_t frame, const FrameRate& rate) {
    const int32_t limit = host_frame_limit(rate);
    if (frame > limit || frame < -limit)
        throw AppError("frame " + std::to_string(frame) + " lies past the host's clock " +
                       rate_words(rate) + " (frames -" + std::to_string(limit) + " to " +
                       std::to_string(limit) + ")");
    // The range check above is what keeps this 32-bit product from overflowing.
    return frame * rate.den;
}

int32_t host_time_to_frame(int32_t time, const FrameRate& rate) {
    // Division truncates towards zero, so a negative remainder takes one more off to round down:
    // with den 1001, time -1 lies in frame -1, not 0, and -1001 is exactly frame -1.
    const int32_t q = time / rate.den;
    return time % rate.den < 0 ? q - 1 : q;
}

int32_t shot_frame_time(const ShotClock& clock, int32_t frame) {
    // Time is counted from the shot's start, so frame 1003 of a shot from 1001 lies two frames in,
    // at unit 2002 for 30000/1001. Earlier frames get negative times.
    const int64_t from_start = int64_t{frame} - clock.start;
    const int32_t limit = host_frame_limit(clock.rate);
    if (from_start > limit || from_start < -limit)
        throw AppError("frame " + std::to_string(frame) + " lies past the host's clock " +
                       rate_words(clock.rate) + " for a shot from frame " +
                       std::to_string(clock.start) + " (frames " +
                       std::to_string(int64_t{clock.start} - limit) + " to " +
                       std::to_string(int64_t{clock.start} + limit) + ")");
    return static_cast<int32_t>(from_start * clock.rate.den);
}

int32_t shot_frame_at(const ShotClock& clock, int32_t time) {
    // A time inside a frame gives that frame. The sum is made in 64 bits, as start and offset
    // together may pass an int32.
    const int64_t frame = int64_t{clock.start} + host_time_to_frame(time, clock.rate);
    if (frame > FRAME_NUMBER_LIMIT || frame < -FRAME_NUMBER_LIMIT)
        throw AppError("the time " + std::to_string(time) + "/" +
                       std::to_string(host_time_scale(clock.rate)) + " s from frame " +
                       std::to_string(clock.start) + " lies past frame " +
                       std::to_string(FRAME_NUMBER_LIMIT));
    return static_cast<int32_t>(frame);
}

int32_t seconds_to_host_time(double seconds, const FrameRate& rate) {
    std::optional<int32_t> time;
    // Turns away NaN, infinities and values too large for the digit handling below; they end in
    // the same error as a time past the clock.
    if (std::isfinite(seconds) && std::fabs(seconds) <= static_cast<double>(CLOCK_MAX)) {
        // The shortest decimal that reads back as `seconds`, "d.ddde-x": the number as it was
        // written. Seventeen digits at most, and a value of at most 2^31 with the exponent.
        char text[64];
        const auto written = std::to_chars(text, text + sizeof text, std::fabs(seconds),
                                           std::chars_format::scientific);
        // to_chars writes no terminating null, so the end comes from the pointer it returns.
        const std::string decimal(text, written.ptr);
        const size_t e = decimal.find('e');
        auto d = read_decimal(decimal.substr(0, e), 1, 16);
        if (d) {
            // The exponent shifts the decimal point: 0.1 is "1e-01", number 1 with 1 decimal. 1500
            // is "1.5e+03", 15 with -2 decimals, which the loop turns into 1500 with 0, as
            // decimal_to_host_time cannot scale by a negative count.
            d->decimals -= std::stoi(decimal.substr(e + 1));
            for (; d->decimals < 0; ++d->decimals) d->number *= 10;
            time = decimal_to_host_time(seconds < 0, *d, rate);
        }
    }
    if (!time) {
        char written[32];
        std::snprintf(written, sizeof written, "%g", seconds);
        throw AppError("the time " + std::string(written) + " s lies past the host's clock " +
                       rate_words(rate) + " (up to " + std::to_string(CLOCK_MAX / rate.num) +
                       " s)");
    }
    return *time;
}

double host_time_to_seconds(int32_t time, const FrameRate& rate) {
    return static_cast<double>(time) / rate.num;
}

KeyTime parse_key_time(const std::string& option, const std::string& text) {
    const char* const shape = "is not a time: seconds (1.5) or a frame (48f), not negative";
    KeyTime t;
    if (!text.empty() && text.back() == 'f') {
        // Nine digits at most fit an int32. Whether the clock reaches that frame is tested in
        // key_time_to_host_time, where the rate is known.
        auto frame = digits_value(text.substr(0, text.size() - 1), 9);
        // "f" alone would read as frame 0, so its length is tested too.
        if (text.size() == 1 || !frame) refuse_value(option, text, shape);
        t.in_frames = true;
        t.number = *frame;
        return t;
    }
    auto d = read_decimal(text, 6, 9);
    if (!d) refuse_value(option, text, shape);
    t.number = d->number;
    t.decimals = d->decimals;
    return t;
}

int32_t key_time_to_host_time(const std::string& option, const KeyTime& time,
                              const FrameRate& rate) {
    std::optional<int32_t> units;
    // At 30000/1001, 1.5 s gives 45000 units and 48f gives 48048. A frame past the limit matches
    // neither branch and leaves `units` empty for the error below.
    if (!time.in_frames)
        units = decimal_to_host_time(false, Decimal{time.number, time.decimals}, rate);
    else if (time.number <= host_frame_limit(rate))
        units = static_cast<int32_t>(time.number * rate.den);
    if (!units) {
        const std::string past = ": the time " + key_time_text(time) +
                                 " lies past the host's clock " + rate_words(rate) + " (up to ";
        // The limit is given in the unit the time was written in, a frame or whole seconds.
        if (time.in_frames)
            bad_argument(option + past + "frame " + std::to_string(host_frame_limit(rate)) + ")");
        bad_argument(option + past + std::to_string(CLOCK_MAX / rate.num) + " s)");
    }
    return *units;
}

}  // namespace huesift_app
