// The effect's parameters by the names the program and its files use for them (reports,
// settings files, the browser front end), and by their place in the parameter array as the
// host numbers it (0 is the input layer, 1 the preview control).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace huesift_session {

enum : int32_t {
    SESSION_PARAM_FUZZINESS = 2,
    SESSION_PARAM_COLOR_SPACE = 3,
    SESSION_PARAM_MIN1 = 4,
    SESSION_PARAM_MAX1 = 5,
    SESSION_PARAM_MIN2 = 6,
    SESSION_PARAM_MAX2 = 7,
    SESSION_PARAM_MIN3 = 8,
    SESSION_PARAM_MAX3 = 9,
};

// Eyedropper tools as the panel numbers its buttons.
enum : int32_t { SESSION_TOOL_KEY = 0, SESSION_TOOL_ADD = 1, SESSION_TOOL_SUBTRACT = 2 };
// "key", "add", "subtract"; "none" for another number.
const char* tool_name(int32_t tool);

struct ParamName {
    const char* name;
    int32_t index;  // position in the parameter array
};
// fuzziness, color_space, min1, max1, min2, max2, min3, max3.
const std::vector<ParamName>& param_names();
// Index of a parameter name; nullopt for an unknown name.
std::optional<int32_t> param_index(const std::string& name);
// The program's name of a parameter index; "" for the input layer and the preview.
std::string param_name(int32_t index);

}  // namespace huesift_session
