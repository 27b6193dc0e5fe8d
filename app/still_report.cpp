/*
 * Builds the JSON text of a key run's report from its KeyResult and the list of files. The calls
 * are walked twice: first for one record per command, with the flags and render totals gathered on
 * the way, then for the messages marked to be shown. No file is written here; run_key stages the
 * text it gets back. Keys come out in the order they are set, so moving an assignment reorders the
 * report.
 */
#include "app/still_report.h"

#include <cstdio>

#include "app/json_files.h"

namespace huesift_app {
namespace {

// The cast makes a negative value print as its 32 bits: -1 gives 0xffffffff. Ten characters and
// the end mark fit the buffer.
std::string hex32(int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(v));
    return text;
}

}  // namespace

std::string report_json(const KeyResult& r,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    ordered_json j = ordered_json::object();
    j["module"] = r.module_path;
    ordered_json named_files = ordered_json::object();
    for (const auto& [role, path] : files) named_files[role] = path;
    j["files"] = std::move(named_files);
    j["frame"] = {{"width", r.input_width},
                  {"height", r.input_height},
                  {"time", r.current_time},
                  {"time_scale", r.time_scale}};
    j["parameters"] = named_values_json(r.final_values);
    ordered_json commands = ordered_json::array();
    int32_t all_flags = 0, renders = 0, samples = 0;
    for (size_t i = 0; i < r.calls.size(); ++i) {
        const hostsim::CallOutcome& c = r.calls[i];
        ordered_json command = {{"command", hostsim::command_name(c.command)}, {"code", c.command}};
        // Events are matched to calls by index and their list may be the shorter, so the bound is
        // tested before the lookup.
        if (i < r.call_events.size() && !r.call_events[i].empty())
            command["event"] = r.call_events[i];
        command["result"] = c.result;
        command["out_flags"] = c.out_flags;
        if (!c.message.empty()) command["message"] = c.message;
        commands.push_back(std::move(command));
        all_flags |= c.out_flags;
        if (c.command == CMD_RENDER) {
            ++renders;
            // Counted inside the render test, so samples can't exceed renders.
            if (c.result == RESULT_SAMPLE_TAKEN) ++samples;
        }
    }
    j["commands"] = std::move(commands);
    j["out_flags"] = all_flags;
    j["out_flags_hex"] = hex32(all_flags);
    ordered_json messages = ordered_json::array();
    // Chosen by show_message alone, so a message can stand under its command and be absent here.
    for (const hostsim::CallOutcome& c : r.calls)
        if (c.show_message) messages.push_back(c.message);
    j["messages"] = std::move(messages);
    j["renders"] = renders;
    j["samples_taken"] = samples;
    ordered_json actions = ordered_json::array();
    for (const ActionRecord& a : r.actions) {
        ordered_json action = {{"kind", a.kind}, {"tool", a.tool}, {"at", {a.at.x, a.at.y}}};
        // Channels are stored alpha first; an action that sampled nothing has no colour key.
        if (a.sampled) {
            action["colour"] = {{"alpha", a.colour[0]},
                                {"red", a.colour[1]},
                                {"green", a.colour[2]},
                                {"blue", a.colour[3]}};
        }
        // A pick gets its writes list even when that is empty; other kinds have no such key.
        if (a.kind == "pick") {
            ordered_json writes = ordered_json::array();
            for (const WriteRecord& w : a.writes) {
                writes.push_back({{"parameter", w.name},
                                  {"value", number_json(w.value)},
                                  {"keyframe", w.keyframe},
                                  {"time", w.time}});
            }
            action["writes"] = std::move(writes);
        }
        action["values"] = named_values_json(a.values);
        actions.push_back(std::move(action));
    }
    j["actions"] = std::move(actions);
    j["streams"] = streams_json(r.streams);
    j["warnings"] = r.warnings;
    j["contract_faults"] = r.contract_faults;
    return json_file_text(j, 2);
}

}  // namespace huesift_app
