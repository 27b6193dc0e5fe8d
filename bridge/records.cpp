#include "bridge/records.h"

#include <cstring>

namespace huesift_bridge {

namespace hs = huesift_session;

namespace {

void put_texts(Writer& w, const std::vector<std::string>& texts, size_t from = 0) {
    put_u32(w, static_cast<uint32_t>(texts.size() - from));
    for (size_t i = from; i < texts.size(); ++i) put_text(w, texts[i]);
}

// Appended to `out`; each text has at least its length's four bytes.
void take_texts(Reader& r, std::vector<std::string>& out) {
    const uint32_t n = take_count(r, 4);
    for (uint32_t i = 0; i < n && r.ok; ++i) out.push_back(take_text(r));
}

// A fixed-size text field of a record, up to its first zero.
void put_field(Writer& w, const char* field, size_t size) {
    put_text(w, std::string(field, strnlen(field, size)));
}

// Into a field of `size` bytes, cut to leave its terminating zero.
void take_field(Reader& r, char* field, size_t size) {
    const std::string text = take_text(r);
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

void put_ratio(Writer& w, Ratio ratio) {
    put_i32(w, ratio.num);
    put_u32(w, ratio.den);
}

Ratio take_ratio(Reader& r) {
    Ratio ratio;
    ratio.num = take_i32(r);
    ratio.den = take_u32(r);
    return ratio;
}

// Moves a copy's list back to `start` (the child's list was cut there or an entry rewritten)
// before the news after it is appended; false when `start` lies past the copy's end.
template <typename T>
bool rewind(Reader& r, std::vector<T>& list) {
    const uint32_t start = take_u32(r);
    if (!r.ok || start > list.size()) {
        r.ok = false;
        return false;
    }
    list.resize(start);
    return true;
}

}  // namespace

void put_call(Writer& w, const hostsim::CallOutcome& c) {
    put_i32(w, c.command);
    put_i32(w, c.result);
    put_i32(w, c.out_flags);
    put_i32(w, c.version);
    put_i32(w, c.param_count);
    put_bool(w, c.show_message);
    put_text(w, c.message);
    put_texts(w, c.faults);
    put_u32(w, static_cast<uint32_t>(c.edited_params.size()));
    for (int32_t index : c.edited_params) put_i32(w, index);
}

hostsim::CallOutcome take_call(Reader& r) {
    hostsim::CallOutcome c;
    c.command = take_i32(r);
    c.result = take_i32(r);
    c.out_flags = take_i32(r);
    c.version = take_i32(r);
    c.param_count = take_i32(r);
    c.show_message = take_bool(r);
    c.message = take_text(r);
    take_texts(r, c.faults);
    const uint32_t edited = take_count(r, 4);
    for (uint32_t i = 0; i < edited && r.ok; ++i) c.edited_params.push_back(take_i32(r));
    return c;
}

void put_action(Writer& w, const hs::ActionRecord& a) {
    put_text(w, a.kind);
    put_text(w, a.tool);
    put_i32(w, a.at.x);
    put_i32(w, a.at.y);
    put_bool(w, a.sampled);
    for (uint8_t c : a.colour) put_u8(w, c);
    put_u32(w, static_cast<uint32_t>(a.writes.size()));
    for (const hs::WriteRecord& write : a.writes) {
        put_text(w, write.name);
        put_f64(w, write.value);
        put_bool(w, write.keyframe);
        put_i32(w, write.time);
    }
    put_values(w, a.values);
}

hs::ActionRecord take_action(Reader& r) {
    hs::ActionRecord a;
    a.kind = take_text(r);
    a.tool = take_text(r);
    a.at.x = take_i32(r);
    a.at.y = take_i32(r);
    a.sampled = take_bool(r);
    for (uint8_t& c : a.colour) c = take_u8(r);
    const uint32_t writes = take_count(r, 17);
    for (uint32_t i = 0; i < writes && r.ok; ++i) {
        hs::WriteRecord write;
        write.name = take_text(r);
        write.value = take_f64(r);
        write.keyframe = take_bool(r);
        write.time = take_i32(r);
        a.writes.push_back(write);
    }
    a.values = take_values(r);
    return a;
}

void put_values(Writer& w, const std::vector<std::pair<std::string, int32_t>>& values) {
    put_u32(w, static_cast<uint32_t>(values.size()));
    for (const auto& [name, value] : values) {
        put_text(w, name);
        put_i32(w, value);
    }
}

std::vector<std::pair<std::string, int32_t>> take_values(Reader& r) {
    std::vector<std::pair<std::string, int32_t>> values;
    const uint32_t n = take_count(r, 8);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        std::string name = take_text(r);
        values.emplace_back(std::move(name), take_i32(r));
    }
    return values;
}

void put_streams(Writer& w, const std::vector<hs::StreamRecord>& streams) {
    put_u32(w, static_cast<uint32_t>(streams.size()));
    for (const hs::StreamRecord& s : streams) {
        put_text(w, s.name);
        put_u32(w, static_cast<uint32_t>(s.keyframes.size()));
        for (const auto& [time, value] : s.keyframes) {
            put_i32(w, time);
            put_f64(w, value);
        }
    }
}

std::vector<hs::StreamRecord> take_streams(Reader& r) {
    std::vector<hs::StreamRecord> streams;
    const uint32_t n = take_count(r, 8);
    for (uint32_t i = 0; i < n && r.ok; ++i) {
        hs::StreamRecord s;
        s.name = take_text(r);
        const uint32_t keys = take_count(r, 12);
        for (uint32_t k = 0; k < keys && r.ok; ++k) {
            const int32_t time = take_i32(r);
            s.keyframes.emplace_back(time, take_f64(r));
        }
        streams.push_back(std::move(s));
    }
    return streams;
}

void put_definition(Writer& w, const hostsim::ParamDefinition& d) {
    const ParamRecord& p = d.record;
    put_i32(w, p.edit_flags);
    put_i32(w, p.ui_flags);
    put_i32(w, p.ui_width);
    put_i32(w, p.ui_height);
    put_i32(w, p.kind);
    put_field(w, p.name, sizeof p.name);
    put_i32(w, p.flags);
    if (p.kind == PARAM_KIND_SLIDER) {
        const SliderDef& s = p.u.slider;
        put_i32(w, s.value);
        put_field(w, s.value_text, sizeof s.value_text);
        put_field(w, s.value_desc, sizeof s.value_desc);
        put_i32(w, s.accept_min);
        put_i32(w, s.accept_max);
        put_i32(w, s.slider_min);
        put_i32(w, s.slider_max);
        put_i32(w, s.default_value);
    } else if (p.kind == PARAM_KIND_POPUP) {
        put_i32(w, p.u.popup.value);
        put_i32(w, p.u.popup.choice_count);
        put_i32(w, p.u.popup.default_choice);
    } else {
        put_i32(w, p.u.value);
    }
    put_text(w, d.choices);
}

hostsim::ParamDefinition take_definition(Reader& r) {
    hostsim::ParamDefinition d;
    ParamRecord& p = d.record;
    p.edit_flags = take_i32(r);
    p.ui_flags = take_i32(r);
    p.ui_width = static_cast<int16_t>(take_i32(r));
    p.ui_height = static_cast<int16_t>(take_i32(r));
    p.kind = take_i32(r);
    take_field(r, p.name, sizeof p.name);
    p.flags = take_i32(r);
    if (p.kind == PARAM_KIND_SLIDER) {
        SliderDef& s = p.u.slider;
        s.value = take_i32(r);
        take_field(r, s.value_text, sizeof s.value_text);
        take_field(r, s.value_desc, sizeof s.value_desc);
        s.accept_min = take_i32(r);
        s.accept_max = take_i32(r);
        s.slider_min = take_i32(r);
        s.slider_max = take_i32(r);
        s.default_value = take_i32(r);
    } else if (p.kind == PARAM_KIND_POPUP) {
        p.u.popup.value = take_i32(r);
        p.u.popup.choice_count = static_cast<int16_t>(take_i32(r));
        p.u.popup.default_choice = static_cast<int16_t>(take_i32(r));
    } else {
        p.u.value = take_i32(r);
    }
    d.choices = take_text(r);
    return d;
}

void point_choices(std::vector<hostsim::ParamDefinition>& definitions) {
    for (hostsim::ParamDefinition& d : definitions)
        if (d.record.kind == PARAM_KIND_POPUP) d.record.u.popup.choices = d.choices.c_str();
}

void put_plugin_info(Writer& w, const hostsim::PluginInfo& p) {
    put_u32(w, p.language);
    put_text(w, p.kind);
    put_text(w, p.name);
    put_text(w, p.category);
    put_text(w, p.match_name);
    put_text(w, p.entry_point);
    for (int16_t v : p.api_version) put_i32(w, v);
    for (int16_t v : p.interface_version) put_i32(w, v);
    put_i32(w, p.version);
    put_text(w, p.version_text);
    put_i32(w, p.info);
    put_i32(w, p.global_flags);
    put_i32(w, p.extra_flags);
    put_texts(w, p.keys);
}

hostsim::PluginInfo take_plugin_info(Reader& r) {
    hostsim::PluginInfo p;
    p.language = static_cast<uint16_t>(take_u32(r));
    p.kind = take_text(r);
    p.name = take_text(r);
    p.category = take_text(r);
    p.match_name = take_text(r);
    p.entry_point = take_text(r);
    for (int16_t& v : p.api_version) v = static_cast<int16_t>(take_i32(r));
    for (int16_t& v : p.interface_version) v = static_cast<int16_t>(take_i32(r));
    p.version = take_i32(r);
    p.version_text = take_text(r);
    p.info = static_cast<int16_t>(take_i32(r));
    p.global_flags = take_i32(r);
    p.extra_flags = take_i32(r);
    take_texts(r, p.keys);
    return p;
}

void put_state(Writer& w, const SessionState& state) {
    put_i32(w, state.instance);
    put_i32(w, state.layer_width);
    put_i32(w, state.layer_height);
    put_ratio(w, state.downsample_x);
    put_ratio(w, state.downsample_y);
    put_i32(w, state.time);
    put_bool(w, state.finished);
    put_bool(w, state.dragging);
}

SessionState take_state(Reader& r) {
    SessionState state;
    state.instance = take_i32(r);
    state.layer_width = take_i32(r);
    state.layer_height = take_i32(r);
    state.downsample_x = take_ratio(r);
    state.downsample_y = take_ratio(r);
    state.time = take_i32(r);
    state.finished = take_bool(r);
    state.dragging = take_bool(r);
    return state;
}

void apply_state(hs::Session& s, const SessionState& state) {
    s.instance = state.instance;
    s.layer_width = state.layer_width;
    s.layer_height = state.layer_height;
    s.downsample_x = state.downsample_x;
    s.downsample_y = state.downsample_y;
    s.time = state.time;
    s.finished = state.finished;
}

void put_log_news(Writer& w, const hs::SessionLog& log, const std::vector<std::string>& faults,
                  LogMarks& marks) {
    // A list shorter than its mark was cut back (forget_record): all of it is news.
    auto from = [](size_t mark, size_t size) { return mark <= size ? mark : 0; };
    const size_t calls = from(marks.calls, log.calls.size());
    put_u32(w, static_cast<uint32_t>(calls));
    put_u32(w, static_cast<uint32_t>(log.calls.size() - calls));
    for (size_t i = calls; i < log.calls.size(); ++i) put_call(w, log.calls[i]);
    const size_t events = from(marks.call_events, log.call_events.size());
    put_u32(w, static_cast<uint32_t>(events));
    put_texts(w, log.call_events, events);
    const size_t actions = from(marks.actions, log.actions.size());
    put_u32(w, static_cast<uint32_t>(actions));
    put_u32(w, static_cast<uint32_t>(log.actions.size() - actions));
    for (size_t i = actions; i < log.actions.size(); ++i) put_action(w, log.actions[i]);
    const size_t warnings = from(marks.warnings, log.warnings.size());
    put_u32(w, static_cast<uint32_t>(warnings));
    put_texts(w, log.warnings, warnings);
    const size_t fault_mark = from(marks.faults, faults.size());
    put_u32(w, static_cast<uint32_t>(fault_mark));
    put_texts(w, faults, fault_mark);
    marks = {log.calls.size(), log.call_events.size(), log.actions.size(), log.warnings.size(),
             faults.size()};
}

bool take_log_news(Reader& r, hs::SessionLog& log, std::vector<std::string>& faults) {
    if (!rewind(r, log.calls)) return false;
    const uint32_t calls = take_count(r, 33);
    for (uint32_t i = 0; i < calls && r.ok; ++i) log.calls.push_back(take_call(r));
    if (!rewind(r, log.call_events)) return false;
    take_texts(r, log.call_events);
    if (!rewind(r, log.actions)) return false;
    const uint32_t actions = take_count(r, 29);
    for (uint32_t i = 0; i < actions && r.ok; ++i) log.actions.push_back(take_action(r));
    if (!rewind(r, log.warnings)) return false;
    take_texts(r, log.warnings);
    if (!rewind(r, faults)) return false;
    take_texts(r, faults);
    return r.ok;
}

}  // namespace huesift_bridge
