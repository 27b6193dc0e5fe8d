/*
 * Keeps a single static table that ties each parameter name to its place in the parameter array
 * and searches it in both directions, while tool numbers are turned into words by a plain switch.
 */
#include "session/param_names.h"

namespace huesift_session {

const char* tool_name(int32_t tool) {
    switch (tool) {
        case SESSION_TOOL_KEY:
            return "key";
        case SESSION_TOOL_ADD:
            return "add";
        case SESSION_TOOL_SUBTRACT:
            return "subtract";
        default:
            return "none";
    }
}

const std::vector<ParamName>& param_names() {
    // Built on the first call and shared from then on; its order is also the order in which
    // session.cpp lists values and streams.
    static const std::vector<ParamName> names = {
        {"fuzziness", SESSION_PARAM_FUZZINESS}, {"color_space", SESSION_PARAM_COLOR_SPACE},
        {"min1", SESSION_PARAM_MIN1},           {"max1", SESSION_PARAM_MAX1},
        {"min2", SESSION_PARAM_MIN2},           {"max2", SESSION_PARAM_MAX2},
        {"min3", SESSION_PARAM_MIN3},           {"max3", SESSION_PARAM_MAX3}};
    return names;
}

std::optional<int32_t> param_index(const std::string& name) {
    for (const ParamName& p : param_names())
        if (name == p.name) return p.index;
    return std::nullopt;
}

std::string param_name(int32_t index) {
    for (const ParamName& p : param_names())
        if (index == p.index) return p.name;
    return "";
}

}  // namespace huesift_session
