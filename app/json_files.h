// What the program's JSON files share (the run reports, settings files): nlohmann's
// ordered_json, which keeps the fields in the order they are set, and its numbers and text.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "session/session.h"

namespace huesift_app {

using ordered_json = nlohmann::ordered_json;

// Whole numbers as integers, which read back as the same doubles; others as the shortest
// decimal that reads back exactly; what is not finite as null (JSON has no such numbers).
inline ordered_json number_json(double v) {
    if (v == std::floor(v) && std::fabs(v) <= 9007199254740992.0) return static_cast<int64_t>(v);
    return v;
}

// The text of a file: `indent` spaces a level, one field or element a line, a newline at the
// end. Bytes that are not UTF-8 (a module may leave any in its message buffer) become U+FFFD.
inline std::string json_file_text(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Parameter values by name, in their order.
inline ordered_json named_values_json(const std::vector<std::pair<std::string, int32_t>>& values) {
    ordered_json out = ordered_json::object();
    for (const auto& [name, value] : values) out[name] = value;
    return out;
}

// Each parameter's keyframes by name, as the reports give them: [{"time", "value"}, ...].
inline ordered_json streams_json(const std::vector<huesift_session::StreamRecord>& streams) {
    ordered_json out = ordered_json::object();
    for (const huesift_session::StreamRecord& s : streams) {
        ordered_json keys = ordered_json::array();
        for (const auto& [time, value] : s.keyframes)
            keys.push_back({{"time", time}, {"value", number_json(value)}});
        out[s.name] = std::move(keys);
    }
    return out;
}

}  // namespace huesift_app
