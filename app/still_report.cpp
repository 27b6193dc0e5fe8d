#include "app/still_report.h"

#include <cstdio>

#include "app/json_writer.h"

namespace huesift_app {
namespace {

std::string hex32(int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(v));
    return text;
}

}  // namespace

std::string report_json(const KeyResult& r,
                        const std::vector<std::pair<std::string, std::string>>& files) {
    JsonWriter j;
    j.begin_object();
    j.field("module", r.module_path);
    j.key("files").begin_object();
    for (const auto& [role, path] : files) j.field(role, path);
    j.end_object();
    j.key("frame").begin_object();
    j.field("width", r.input_width).field("height", r.input_height);
    j.field("time", r.current_time).field("time_scale", r.time_scale);
    j.end_object();
    j.key("parameters").begin_object();
    for (const auto& [name, value] : r.final_values) j.field(name, value);
    j.end_object();
    j.key("commands").begin_array();
    int32_t all_flags = 0, renders = 0, samples = 0;
    for (size_t i = 0; i < r.calls.size(); ++i) {
        const hostsim::CallOutcome& c = r.calls[i];
        j.begin_object();
        j.field("command", command_name(c.command)).field("code", c.command);
        if (i < r.call_events.size() && !r.call_events[i].empty())
            j.field("event", r.call_events[i]);
        j.field("result", c.result).field("out_flags", c.out_flags);
        if (!c.message.empty()) j.field("message", c.message);
        j.end_object();
        all_flags |= c.out_flags;
        if (c.command == CMD_RENDER) {
            ++renders;
            if (c.result == RESULT_SAMPLE_TAKEN) ++samples;
        }
    }
    j.end_array();
    j.field("out_flags", all_flags).field("out_flags_hex", hex32(all_flags));
    j.key("messages").begin_array();
    for (const hostsim::CallOutcome& c : r.calls)
        if (c.show_message) j.value(c.message);
    j.end_array();
    j.field("renders", renders).field("samples_taken", samples);
    j.key("actions").begin_array();
    for (const ActionRecord& a : r.actions) {
        j.begin_object();
        j.field("kind", a.kind).field("tool", a.tool);
        j.key("at").begin_array().value(a.at.x).value(a.at.y).end_array();
        if (a.sampled) {
            j.key("colour").begin_object();
            j.field("alpha", int32_t(a.colour[0])).field("red", int32_t(a.colour[1]));
            j.field("green", int32_t(a.colour[2])).field("blue", int32_t(a.colour[3]));
            j.end_object();
        }
        if (a.kind == "pick") {
            j.key("writes").begin_array();
            for (const WriteRecord& w : a.writes) {
                j.begin_object().field("parameter", w.name).field("value", w.value);
                j.field("keyframe", w.keyframe).field("time", w.time).end_object();
            }
            j.end_array();
        }
        j.key("values").begin_object();
        for (const auto& [name, value] : a.values) j.field(name, value);
        j.end_object();
        j.end_object();
    }
    j.end_array();
    j.key("streams").begin_object();
    for (const StreamRecord& s : r.streams) {
        j.key(s.name).begin_array();
        for (const auto& [time, value] : s.keyframes)
            j.begin_object().field("time", time).field("value", value).end_object();
        j.end_array();
    }
    j.end_object();
    j.key("warnings").begin_array();
    for (const std::string& w : r.warnings) j.value(w);
    j.end_array();
    j.key("contract_faults").begin_array();
    for (const std::string& f : r.contract_faults) j.value(f);
    j.end_array();
    j.end_object();
    return j.text();
}

}  // namespace huesift_app
