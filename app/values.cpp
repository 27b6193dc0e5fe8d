/*
 * Turns command-line text into checked numbers, points, colours, picks, drags and keyframes. The
 * larger forms split their text at marks such as '@', ',' and ':' and hand the pieces to smaller
 * parsers, down to parse_digits, which bounds the length before it converts. A bad value ends in
 * an error naming the option, so a caller gets a usable value or an exception. Nothing is kept
 * between calls.
 */
#include "app/values.h"

#include <cctype>
#include <cmath>
#include <numeric>

#include "app/errors.h"
#include "app/text.h"

namespace huesift_app {
namespace {

// Empty text is refused here, so callers need no test of their own. The cast is needed because
// isdigit is undefined for negative char values.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A non-negative whole number of up to `max_digits` digits, or nullopt.
std::optional<int64_t> parse_digits(const std::string& s, size_t max_digits) {
    // The length is tested before stoll runs, so it can't overflow: callers allow 10 or 18 digits,
    // and any 18-digit number fits 64 bits. Leading zeros count towards the length.
    if (!all_digits(s) || s.size() > max_digits) return std::nullopt;
    return std::stoll(s);
}

// A non-negative whole number below 2^31, or nullopt.
std::optional<int64_t> parse_count(const std::string& s) {
    // Ten digits are enough for 2147483647; 2147483648 also parses but fails the next test.
    auto v = parse_digits(s, 10);
    if (!v || *v > INT32_MAX) return std::nullopt;
    return v;
}

// A whole decimal number with an optional sign, of up to 18 digits: any of them fits 64 bits.
int64_t parse_wide_int(const std::string& option, const std::string& text) {
    // One sign is taken off; a second, as in "+-5", is left for parse_digits to refuse.
    const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    auto v = parse_digits(text.substr(sign ? 1 : 0), 18);
    if (!v) refuse_value(option, text, "is not a whole number of up to 18 digits");
    return sign && text[0] == '-' ? -*v : *v;
}

// `text` is the piece to read and `whole` the full value, quoted in errors so the user sees what
// was typed.
PixelPoint parse_point(const std::string& option, const std::string& whole,
                       const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos)
        refuse_value(option, whole, "is not a point X,Y ('" + text + "' has no comma)");
    PixelPoint p;
    // The split is at the first comma, so "1,2,3" leaves "2,3" for Y, which is refused as no whole
    // number. Signs get through parse_int, hence the test below for values under 0.
    p.x = parse_int(option, text.substr(0, comma));
    p.y = parse_int(option, text.substr(comma + 1));
    if (p.x < 0 || p.y < 0 || p.x > 32767 || p.y > 32767)
        refuse_value(option, whole, "has a point outside 0..32767: '" + text + "'");
    return p;
}

}  // namespace

// The sign is taken off first and the size limit applies to what is left, so the range is
// -2147483647 to 2147483647 and the lowest 32-bit value is refused.
int32_t parse_int(const std::string& option, const std::string& text) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    auto v = parse_count(digits);
    if (!v) refuse_value(option, text, "is not a whole number");
    return static_cast<int32_t>(negative ? -*v : *v);
}

int32_t parse_space(const std::string& option, const std::string& text) {
    std::string s = lower(text);
    if (s == "lab") return CLI_SPACE_LAB;
    if (s == "yuv") return CLI_SPACE_YUV;
    if (s == "rgb") return CLI_SPACE_RGB;
    refuse_value(option, text, "is not a colour space (lab, yuv or rgb)");
}

// A number with no name is given as digits rather than refused, so a message can show any value.
std::string space_name(int32_t space) {
    switch (space) {
        case CLI_SPACE_LAB:
            return "lab";
        case CLI_SPACE_YUV:
            return "yuv";
        case CLI_SPACE_RGB:
            return "rgb";
        default:
            return std::to_string(space);
    }
}

// Works in whole numbers, so a decimal is kept exactly: "0.25" becomes 25 over 100, then 1/4 after
// the division by the common factor.
Ratio parse_ratio(const std::string& option, const std::string& text) {
    int64_t num = 0, den = 1;
    auto slash = text.find('/');
    auto dot = text.find('.');
    if (slash != std::string::npos) {
        auto n = parse_count(text.substr(0, slash));
        auto d = parse_count(text.substr(slash + 1));
        if (!n || !d) refuse_value(option, text, "is not a ratio like 1/2 or 0.5");
        if (*d == 0) refuse_value(option, text, "has a zero denominator");
        num = *n;
        den = *d;
    } else {
        std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
        std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
        // Lets ".5" through as 0.5. "1." is still refused, since a dot must have digits after it.
        if (whole.empty()) whole = "0";
        if (!all_digits(whole) || (dot != std::string::npos && !all_digits(frac)) ||
            whole.size() > 9 || frac.size() > 9)
            refuse_value(option, text, "is not a ratio like 1/2 or 0.5");
        num = std::stoll(whole);
        // Nine digits on each side keep num below 10^18, well inside 64 bits.
        for (char c : frac) {
            num = num * 10 + (c - '0');
            den *= 10;
        }
    }
    // With num no larger than den, and den at most 10^9 or a 31-bit count, both fit the narrower
    // types below.
    if (num <= 0 || num > den) refuse_value(option, text, "must be greater than 0 and at most 1");
    int64_t g = std::gcd(num, den);
    return Ratio{static_cast<int32_t>(num / g), static_cast<uint32_t>(den / g)};
}

// A single ratio serves both axes; "1/2,1/4" gives x a half and y a quarter.
void parse_downsample(const std::string& option, const std::string& text, Ratio& x, Ratio& y) {
    auto comma = text.find(',');
    if (comma == std::string::npos) {
        x = y = parse_ratio(option, text);
        return;
    }
    x = parse_ratio(option, text.substr(0, comma));
    y = parse_ratio(option, text.substr(comma + 1));
}

namespace {

// Six hex digits after an optional '#', or nullopt.
std::optional<std::array<uint8_t, 3>> read_colour(const std::string& text) {
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Exactly six hex digits are required before stoul, which would otherwise accept a sign,
    // spaces or a leading 0x.
    if (hex.size() != 6) return std::nullopt;
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned long v = std::stoul(hex, nullptr, 16);
    // Each cast keeps the low byte: ff8000 gives 255, 128 and 0.
    return std::array<uint8_t, 3>{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v)};
}

}  // namespace

std::array<uint8_t, 3> parse_colour(const std::string& option, const std::string& text) {
    const auto colour = read_colour(text);
    if (!colour) refuse_value(option, text, "is not a colour RRGGBB");
    return *colour;
}

Background parse_background(const std::string& option, const std::string& text) {
    Background b;
    // An untouched Background stands for the checkerboard, so a colour has to switch checker off
    // below.
    if (lower(text) == "checker") return b;
    const auto colour = read_colour(text);
    if (!colour) refuse_value(option, text, "is not 'checker' or a colour RRGGBB");
    b.checker = false;
    b.red = (*colour)[0];
    b.green = (*colour)[1];
    b.blue = (*colour)[2];
    return b;
}

int32_t parse_tool(const std::string& option, const std::string& text) {
    std::string s = lower(text);
    if (s == "key") return CLI_TOOL_KEY;
    if (s == "add") return CLI_TOOL_ADD;
    if (s == "subtract") return CLI_TOOL_SUBTRACT;
    refuse_value(option, text, "is not an eyedropper tool (key, add or subtract)");
}

// The tool is optional: "10,20" leaves the Pick's default tool, "add@10,20" sets it.
Pick parse_pick(const std::string& option, const std::string& text) {
    Pick pick;
    std::string rest = text;
    auto at = text.find('@');
    if (at != std::string::npos) {
        pick.tool = parse_tool(option, text.substr(0, at));
        rest = text.substr(at + 1);
    }
    pick.at = parse_point(option, text, rest);
    return pick;
}

// Unlike a pick, a drag must name its tool. "key@1,2:3,4" gives a path of two points.
Drag parse_drag(const std::string& option, const std::string& text) {
    Drag drag;
    auto at = text.find('@');
    if (at == std::string::npos) refuse_value(option, text, "is not TOOL@X,Y[:X,Y...]");
    drag.tool = parse_tool(option, text.substr(0, at));
    std::string rest = text.substr(at + 1);
    size_t start = 0;
    while (true) {
        auto colon = rest.find(':', start);
        // At the last point colon is npos, and the huge length makes substr take the rest. A
        // trailing ':' leaves an empty point, which is refused for having no comma.
        drag.path.push_back(parse_point(option, text, rest.substr(start, colon - start)));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return drag;
}

// Either side of the dot may be missing but not both: ".5" and "5." pass, "." does not. Digits
// alone are allowed, which rules out signs and exponents.
double parse_seconds(const std::string& option, const std::string& text) {
    auto dot = text.find('.');
    std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) refuse_value(option, text, "is not a time in seconds");
    if ((!whole.empty() && !all_digits(whole)) || (!frac.empty() && !all_digits(frac)) ||
        whole.size() > 6 || frac.size() > 9)
        refuse_value(option, text, "is not a time in seconds (0 to 999999)");
    return std::stod((whole.empty() ? "0" : whole) + "." + (frac.empty() ? "0" : frac));
}

Keyframe parse_keyframe(const std::string& option, const std::string& text) {
    auto at = text.find('@');
    auto eq = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || eq == std::string::npos)
        refuse_value(option, text, "is not NAME@T=VALUE");
    Keyframe k;
    std::string name = text.substr(0, at);
    auto index = param_index(name);
    if (!index)
        refuse_value(option, text,
                     "names no parameter (fuzziness, color_space, min1, max1, min2, max2, min3, "
                     "max3)");
    k.index = *index;
    k.seconds = parse_seconds(option, text.substr(at + 1, eq - at - 1));
    std::string value = text.substr(eq + 1);
    // A colour space may be given by name or by number; a letter at the start sends it to
    // parse_space.
    if (k.index == CLI_PARAM_COLOR_SPACE && !value.empty() &&
        std::isalpha(static_cast<unsigned char>(value[0])))
        k.value = parse_space(option, value);
    else
        k.value = parse_wide_int(option, value);
    return k;
}

// The code is matched against the list first, so the optional is read only for a listed language.
// Case counts here: "EN" is refused.
uint16_t parse_language(const std::string& option, const std::string& code) {
    for (const char* known : {"en", "de", "es", "fr", "it", "ja"})
        if (code == known) return *hostsim::language_from_code(code);
    bad_argument(option + ": '" + code + "' is not a language (en, de, es, fr, it or ja)");
}

}  // namespace huesift_app
