#include "bridge/records.h"

#include <cstring>

namespace huesift_bridge {

namespace hs = huesift_session;

namespace {

// ---- Fields, both ways ------------------------------------------------------------------------
// `io` writes a field of a record that is sent (Writer) or reads it into one that is received
// (Reader); each record's fields are listed once below, for both.
void io(Writer& w, const uint8_t& v) {
    put_u8(w, v);
}
void io(Reader& r, uint8_t& v) {
    v = take_u8(r);
}
void io(Writer& w, const bool& v) {
    put_bool(w, v);
}
void io(Reader& r, bool& v) {
    v = take_bool(r);
}
void io(Writer& w, const int32_t& v) {
    put_i32(w, v);
}
void io(Reader& r, int32_t& v) {
    v = take_i32(r);
}
void io(Writer& w, const uint32_t& v) {
    put_u32(w, v);
}
void io(Reader& r, uint32_t& v) {
    v = take_u32(r);
}
// The host's 16-bit fields travel as 32-bit words.
void io(Writer& w, const int16_t& v) {
    put_i32(w, v);
}
void io(Reader& r, int16_t& v) {
    v = static_cast<int16_t>(take_i32(r));
}
void io(Writer& w, const uint16_t& v) {
    put_u32(w, v);
}
void io(Reader& r, uint16_t& v) {
    v = static_cast<uint16_t>(take_u32(r));
}
void io(Writer& w, const double& v) {
    put_f64(w, v);
}
void io(Reader& r, double& v) {
    v = take_f64(r);
}
void io(Writer& w, const std::string& v) {
    put_text(w, v);
}
void io(Reader& r, std::string& v) {
    v = take_text(r);
}

// The records as fields and list elements (their fields are listed below).
void io(Writer& w, const hostsim::CallOutcome& c);
void io(Reader& r, hostsim::CallOutcome& c);
void io(Writer& w, const hs::WriteRecord& v);
void io(Reader& r, hs::WriteRecord& v);
void io(Writer& w, const hs::ActionRecord& a);
void io(Reader& r, hs::ActionRecord& a);
void io(Writer& w, const hs::StreamRecord& s);
void io(Reader& r, hs::StreamRecord& s);

// A fixed-size text field of a record, up to its first zero; read back cut to leave its
// terminating zero.
template <size_t N>
void io(Writer& w, const char (&field)[N]) {
    put_text(w, std::string(field, strnlen(field, N)));
}
template <size_t N>
void io(Reader& r, char (&field)[N]) {
    const std::string text = take_text(r);
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

template <typename T, size_t N>
void io(Writer& w, const T (&values)[N]) {
    for (const T& v : values) io(w, v);
}
template <typename T, size_t N>
void io(Reader& r, T (&values)[N]) {
    for (T& v : values) io(r, v);
}

template <typename A, typename B>
void io(Writer& w, const std::pair<A, B>& p) {
    io(w, p.first);
    io(w, p.second);
}
template <typename A, typename B>
void io(Reader& r, std::pair<A, B>& p) {
    io(r, p.first);
    io(r, p.second);
}

// A list from `from` on: its length, then its elements.
template <typename T>
void io(Writer& w, const std::vector<T>& list, size_t from = 0) {
    put_u32(w, static_cast<uint32_t>(list.size() - from));
    for (size_t i = from; i < list.size(); ++i) io(w, list[i]);
}
// Appended to `list`: every element takes a byte at least, so a count past the payload fails
// before anything is made of it.
template <typename T>
void io(Reader& r, std::vector<T>& list) {
    const uint32_t n = take_count(r, 1);
    for (uint32_t i = 0; i < n && r.ok; ++i) io(r, list.emplace_back());
}

// ---- Each record's fields ---------------------------------------------------------------------
template <typename Io, typename Ratio_>
void ratio_fields(Io& x, Ratio_& ratio) {
    io(x, ratio.num);
    io(x, ratio.den);
}

template <typename Io, typename Call>
void call_fields(Io& x, Call& c) {
    io(x, c.command);
    io(x, c.result);
    io(x, c.out_flags);
    io(x, c.version);
    io(x, c.param_count);
    io(x, c.show_message);
    io(x, c.message);
    io(x, c.faults);
    io(x, c.edited_params);
}

template <typename Io, typename Write>
void write_fields(Io& x, Write& w) {
    io(x, w.name);
    io(x, w.value);
    io(x, w.keyframe);
    io(x, w.time);
}

template <typename Io, typename Action>
void action_fields(Io& x, Action& a) {
    io(x, a.kind);
    io(x, a.tool);
    io(x, a.at.x);
    io(x, a.at.y);
    io(x, a.sampled);
    io(x, a.colour);
    io(x, a.writes);
    io(x, a.values);
}

template <typename Io, typename Stream>
void stream_fields(Io& x, Stream& s) {
    io(x, s.name);
    io(x, s.keyframes);
}

// The kind comes first: the fields after it are the kind's.
template <typename Io, typename Definition>
void definition_fields(Io& x, Definition& d) {
    auto& p = d.record;
    io(x, p.edit_flags);
    io(x, p.ui_flags);
    io(x, p.ui_width);
    io(x, p.ui_height);
    io(x, p.kind);
    io(x, p.name);
    io(x, p.flags);
    if (p.kind == PARAM_KIND_SLIDER) {
        auto& s = p.u.slider;
        io(x, s.value);
        io(x, s.value_text);
        io(x, s.value_desc);
        io(x, s.accept_min);
        io(x, s.accept_max);
        io(x, s.slider_min);
        io(x, s.slider_max);
        io(x, s.default_value);
    } else if (p.kind == PARAM_KIND_POPUP) {
        io(x, p.u.popup.value);
        io(x, p.u.popup.choice_count);
        io(x, p.u.popup.default_choice);
    } else {
        io(x, p.u.value);
    }
    io(x, d.choices);
}

template <typename Io, typename Info>
void plugin_info_fields(Io& x, Info& p) {
    io(x, p.language);
    io(x, p.kind);
    io(x, p.name);
    io(x, p.category);
    io(x, p.match_name);
    io(x, p.entry_point);
    io(x, p.api_version);
    io(x, p.interface_version);
    io(x, p.version);
    io(x, p.version_text);
    io(x, p.info);
    io(x, p.global_flags);
    io(x, p.extra_flags);
    io(x, p.keys);
}

template <typename Io, typename State>
void state_fields(Io& x, State& state) {
    io(x, state.instance);
    io(x, state.layer_width);
    io(x, state.layer_height);
    ratio_fields(x, state.downsample_x);
    ratio_fields(x, state.downsample_y);
    io(x, state.time);
    io(x, state.finished);
    io(x, state.dragging);
}

template <typename Io, typename Answer>
void image_answer_fields(Io& x, Answer& a) {
    io(x, a.flags);
    io(x, a.width);
    io(x, a.height);
    io(x, a.deep);
    io(x, a.in_region);
}

void io(Writer& w, const hostsim::CallOutcome& c) {
    call_fields(w, c);
}
void io(Reader& r, hostsim::CallOutcome& c) {
    call_fields(r, c);
}
void io(Writer& w, const hs::WriteRecord& v) {
    write_fields(w, v);
}
void io(Reader& r, hs::WriteRecord& v) {
    write_fields(r, v);
}
void io(Writer& w, const hs::ActionRecord& a) {
    action_fields(w, a);
}
void io(Reader& r, hs::ActionRecord& a) {
    action_fields(r, a);
}
void io(Writer& w, const hs::StreamRecord& s) {
    stream_fields(w, s);
}
void io(Reader& r, hs::StreamRecord& s) {
    stream_fields(r, s);
}

// Moves a copy's list back to where the news starts (the child's list was cut there) before
// the news is appended; fails the reader when that lies past the copy's end.
template <typename T>
void news(Reader& r, std::vector<T>& list) {
    const uint32_t start = take_u32(r);
    if (!r.ok || start > list.size()) {
        r.ok = false;
        return;
    }
    list.resize(start);
    io(r, list);
}

// The news of a list from `mark` on (all of it when the list was cut back below the mark).
template <typename T>
void news(Writer& w, const std::vector<T>& list, size_t mark) {
    const size_t from = mark <= list.size() ? mark : 0;
    put_u32(w, static_cast<uint32_t>(from));
    io(w, list, from);
}

}  // namespace

void put_call(Writer& w, const hostsim::CallOutcome& c) {
    io(w, c);
}
hostsim::CallOutcome take_call(Reader& r) {
    hostsim::CallOutcome c;
    io(r, c);
    return c;
}

void put_action(Writer& w, const hs::ActionRecord& a) {
    io(w, a);
}
hs::ActionRecord take_action(Reader& r) {
    hs::ActionRecord a;
    io(r, a);
    return a;
}

void put_values(Writer& w, const std::vector<std::pair<std::string, int32_t>>& values) {
    io(w, values);
}
std::vector<std::pair<std::string, int32_t>> take_values(Reader& r) {
    std::vector<std::pair<std::string, int32_t>> values;
    io(r, values);
    return values;
}

void put_streams(Writer& w, const std::vector<hs::StreamRecord>& streams) {
    io(w, streams);
}
std::vector<hs::StreamRecord> take_streams(Reader& r) {
    std::vector<hs::StreamRecord> streams;
    io(r, streams);
    return streams;
}

void put_definition(Writer& w, const hostsim::ParamDefinition& d) {
    definition_fields(w, d);
}
hostsim::ParamDefinition take_definition(Reader& r) {
    hostsim::ParamDefinition d;
    definition_fields(r, d);
    return d;
}

void put_point(Writer& w, hs::PixelPoint p) {
    io(w, p.x);
    io(w, p.y);
}
hs::PixelPoint take_point(Reader& r) {
    hs::PixelPoint p;
    io(r, p.x);
    io(r, p.y);
    return p;
}

void put_image_answer(Writer& w, const ImageAnswer& a) {
    image_answer_fields(w, a);
}
ImageAnswer take_image_answer(Reader& r) {
    ImageAnswer a;
    image_answer_fields(r, a);
    return a;
}

void point_choices(std::vector<hostsim::ParamDefinition>& definitions) {
    for (hostsim::ParamDefinition& d : definitions)
        if (d.record.kind == PARAM_KIND_POPUP) d.record.u.popup.choices = d.choices.c_str();
}

void put_plugin_info(Writer& w, const hostsim::PluginInfo& p) {
    plugin_info_fields(w, p);
}
hostsim::PluginInfo take_plugin_info(Reader& r) {
    hostsim::PluginInfo p;
    plugin_info_fields(r, p);
    return p;
}

void put_state(Writer& w, const SessionState& state) {
    state_fields(w, state);
}
SessionState take_state(Reader& r) {
    SessionState state;
    state_fields(r, state);
    return state;
}

void put_log_news(Writer& w, const hs::SessionLog& log, const std::vector<std::string>& faults,
                  LogMarks& marks) {
    news(w, log.calls, marks.calls);
    news(w, log.call_events, marks.call_events);
    news(w, log.actions, marks.actions);
    news(w, log.warnings, marks.warnings);
    news(w, faults, marks.faults);
    marks = {log.calls.size(), log.call_events.size(), log.actions.size(), log.warnings.size(),
             faults.size()};
}

bool take_log_news(Reader& r, hs::SessionLog& log, std::vector<std::string>& faults) {
    news(r, log.calls);
    news(r, log.call_events);
    news(r, log.actions);
    news(r, log.warnings);
    news(r, faults);
    return r.ok;
}

}  // namespace huesift_bridge
