// The values the command line carries, parsed and checked: colour spaces, downsample ratios,
// background colours, picks, drags and keyframes. Every parser throws a bad-argument AppError
// naming the option and the value it could not take.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "session/param_names.h"
#include "session/session.h"

namespace huesift_app {

// The effect's parameters by their place in the parameter array, as the host numbers them
// (0 is the input layer, 1 the preview control), and by the names the program uses for them.
enum : int32_t {
    CLI_PARAM_FUZZINESS = huesift_session::SESSION_PARAM_FUZZINESS,
    CLI_PARAM_COLOR_SPACE = huesift_session::SESSION_PARAM_COLOR_SPACE,
    CLI_PARAM_MIN1 = huesift_session::SESSION_PARAM_MIN1,
    CLI_PARAM_MAX1 = huesift_session::SESSION_PARAM_MAX1,
    CLI_PARAM_MIN2 = huesift_session::SESSION_PARAM_MIN2,
    CLI_PARAM_MAX2 = huesift_session::SESSION_PARAM_MAX2,
    CLI_PARAM_MIN3 = huesift_session::SESSION_PARAM_MIN3,
    CLI_PARAM_MAX3 = huesift_session::SESSION_PARAM_MAX3,
};
// The Min of channel k (0, 1, 2) and the Max after it.
constexpr int32_t range_min_param(int channel) {
    return CLI_PARAM_MIN1 + 2 * channel;
}
constexpr int32_t range_max_param(int channel) {
    return CLI_PARAM_MAX1 + 2 * channel;
}

// The choices of the colour-space popup, from 1.
enum : int32_t { CLI_SPACE_LAB = 1, CLI_SPACE_YUV = 2, CLI_SPACE_RGB = 3 };

using huesift_session::param_index;
using huesift_session::param_name;
using huesift_session::param_names;
using huesift_session::ParamName;

// "lab", "yuv", "rgb" (any case) -> 1, 2, 3.
int32_t parse_space(const std::string& option, const std::string& text);
// 1, 2, 3 -> "lab", "yuv", "rgb"; another value gives its number.
std::string space_name(int32_t space);

// A downsample ratio: "1/2", "0.5" or "1"; greater than 0 and at most 1.
Ratio parse_ratio(const std::string& option, const std::string& text);
// "X[,Y]": one ratio for both directions, or one for each.
void parse_downsample(const std::string& option, const std::string& text, Ratio& x, Ratio& y);

// The composite's background: the checkerboard, or one colour.
struct Background {
    bool checker = true;
    uint8_t red = 0, green = 0, blue = 0;
};
// "RRGGBB" (an optional leading '#'): red, green and blue.
std::array<uint8_t, 3> parse_colour(const std::string& option, const std::string& text);
// "checker" or a colour as parse_colour takes it.
Background parse_background(const std::string& option, const std::string& text);

// Eyedropper tools as the panel numbers its buttons.
enum {
    CLI_TOOL_KEY = huesift_session::SESSION_TOOL_KEY,
    CLI_TOOL_ADD = huesift_session::SESSION_TOOL_ADD,
    CLI_TOOL_SUBTRACT = huesift_session::SESSION_TOOL_SUBTRACT,
};
// "key", "add", "subtract".
int32_t parse_tool(const std::string& option, const std::string& text);
using huesift_session::tool_name;

using huesift_session::PixelPoint;

// "[TOOL@]X,Y": a click with the tool (default key) at a layer pixel.
struct Pick {
    int32_t tool = CLI_TOOL_KEY;
    PixelPoint at;
};
Pick parse_pick(const std::string& option, const std::string& text);

// "TOOL@X,Y[:X,Y...]": a drag over the panel's preview through those preview pixels.
struct Drag {
    int32_t tool = CLI_TOOL_KEY;
    std::vector<PixelPoint> path;
};
Drag parse_drag(const std::string& option, const std::string& text);

// A time in seconds: a non-negative decimal number.
double parse_seconds(const std::string& option, const std::string& text);

// "NAME@T=VALUE": the parameter NAME holds VALUE at time T (seconds). color_space takes its
// space names as well as numbers. VALUE is a whole number of up to 18 digits, wider than the
// host's values, so that one out of range is checked and named as given.
struct Keyframe {
    int32_t index = 0;
    double seconds = 0;
    int64_t value = 0;
};
Keyframe parse_keyframe(const std::string& option, const std::string& text);

// The host's languages, the six the module's property lists are written in. The module's own
// string tables cover en, de, fr and ja; for es and it the host falls back to the module's
// built-in texts (English), as for any language a module has no table for.
constexpr const char* LANGUAGE_HELP =
    "Host language: en, de, es, fr, it or ja (default en); es and it show the module's English "
    "texts, as it has none of its own for them";
// "--lang": "en", "de", "es", "fr", "it" or "ja" -> the host's language code.
uint16_t parse_language(const std::string& option, const std::string& code);

// Which module a front end runs when --module names none (session/session.h finds it).
constexpr const char* MODULE_HELP =
    "The module (default: Huesift.kqx beside huesift, else the one installed in ../lib/huesift)";

// A whole decimal number that fits in 32 bits.
int32_t parse_int(const std::string& option, const std::string& text);

}  // namespace huesift_app
