#include "app/still_run.h"

#include <cstdio>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/json_writer.h"
#include "app/progress.h"

namespace huesift_app {
namespace {

namespace hs = huesift_session;

std::string hex32(int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(v));
    return text;
}

int32_t seconds_to_time(double seconds, int32_t time_scale) {
    return static_cast<int32_t>(seconds * time_scale + 0.5);
}

// A Min above its Max is no error (the effect takes the two in order), but rarely meant.
void warn_crossed_ranges(const hs::Session& session, const KeySettings& settings,
                         std::vector<std::string>& warnings) {
    for (int channel = 0; channel < 3; ++channel) {
        const int32_t lo_index = range_min_param(channel), hi_index = range_max_param(channel);
        const ParamSetting *lo = nullptr, *hi = nullptr;
        for (const ParamSetting& s : settings.settings) {
            if (s.index == lo_index) lo = &s;
            if (s.index == hi_index) hi = &s;
        }
        bool animated = false;
        for (const Keyframe& k : settings.keyframes)
            animated = animated || k.index == lo_index || k.index == hi_index;
        if ((!lo && !hi) || animated) continue;
        const int32_t lo_value = lo ? lo->value : hs::default_value(session, lo_index);
        const int32_t hi_value = hi ? hi->value : hs::default_value(session, hi_index);
        if (lo_value <= hi_value) continue;
        auto told = [&](const ParamSetting* given, int32_t index, int32_t value) {
            return given ? given->option + " " + std::to_string(value)
                         : param_name(index) + "'s default " + std::to_string(value);
        };
        warnings.push_back(told(lo, lo_index, lo_value) + " is above " +
                           told(hi, hi_index, hi_value) + ": the effect takes channel " +
                           std::to_string(channel + 1) + "'s range in order, as " +
                           std::to_string(hi_value) + ".." + std::to_string(lo_value));
    }
}

// Pixels whose alpha the render lowered from the layer's.
int64_t count_keyed(const ImageWorld& input, const hostsim::RgbaImage& output) {
    if ((input.flags & IMAGE_FLAG_DEEP) || input.width != output.width ||
        input.height != output.height || output.pixels.empty())
        return -1;
    int64_t keyed = 0;
    for (int32_t y = 0; y < input.height; ++y) {
        const uint8_t* in = input.pixels + size_t(y) * input.row_bytes;
        const uint8_t* out = output.pixels.data() + size_t(y) * output.width * 4;
        for (int32_t x = 0; x < input.width; ++x) keyed += out[x * 4] != in[x * 4];
    }
    return keyed;
}

// Says why a render keyed nothing, with the values it keyed by.
std::string nothing_keyed_warning(const ImageWorld& input, const KeyResult& result) {
    bool any_opaque = false;
    for (int32_t y = 0; y < input.height && !any_opaque; ++y)
        for (int32_t x = 0; x < input.width && !any_opaque; ++x)
            any_opaque = input.pixels[size_t(y) * input.row_bytes + x * 4] != 0;
    if (!any_opaque) return "no pixel was keyed: the input is fully transparent";
    auto value = [&](const char* name) {
        for (const auto& [n, v] : result.final_values)
            if (n == name) return v;
        return 0;
    };
    std::string ranges;
    for (int channel = 0; channel < 3; ++channel)
        ranges += (channel ? ", " : "") +
                  std::to_string(value(param_name(range_min_param(channel)).c_str())) + ".." +
                  std::to_string(value(param_name(range_max_param(channel)).c_str()));
    return "no pixel was keyed: no colour of the input falls in the ranges " + ranges + " (" +
           space_name(value("color_space")) + ", fuzziness " + std::to_string(value("fuzziness")) +
           "); pick the colour to key with --pick X,Y, or widen the ranges with --min1 .. --max3";
}

// The host's render through the session, with the progress bar cleared after it.
void render_with_bar(hs::Session& session, hostsim::RgbaImage& output, ProgressBar& bar) {
    try {
        hs::render(session, output);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
}

KeyResult key_in_session(const hostsim::RgbaImage& input, const KeySettings& settings) {
    KeyResult result;
    result.module_path = settings.module_path;
    std::unique_ptr<hs::Session> session =
        open_run_session(settings, hs::SessionOptions{}.time_scale);
    hs::Session& s = *session;
    result.time_scale = s.config.time_scale;

    std::vector<std::string> crossed;
    check_values(s, settings.settings);
    warn_crossed_ranges(s, settings, crossed);

    hostsim::LayerSetup layer;
    layer.image = input;
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = seconds_to_time(settings.seconds, s.config.time_scale);
    result.current_time = layer.current_time;
    hs::set_layer(s, std::move(layer));
    result.input_width = hs::layer_input(s).width;
    result.input_height = hs::layer_input(s).height;
    set_values(s, settings.settings);
    for (const Keyframe& k : settings.keyframes)
        set_keyframe_value(s, k.index, seconds_to_time(k.seconds, s.config.time_scale), k.value);

    ProgressBar bar("keying");
    if (settings.show_progress)
        hs::set_progress_hook(s, [&bar](int32_t row, int32_t rows) {
            bar.update(row, rows);
            return 0;
        });
    // From here the host passes a cancel to the module, which stops at its next row.
    PollingStage polling;

    if (!settings.actions.empty())
        work_eyedroppers(s, settings.actions, settings.comp_view, std::nullopt,
                         [&](hostsim::RgbaImage& frame) { render_with_bar(s, frame, bar); });
    render_with_bar(s, result.keyed, bar);
    result.keyed_pixels = count_keyed(hs::layer_input(s), result.keyed);
    if (settings.want_panel) {
        hs::draw_panel(s, "drawing the panel");
        result.panel = hs::panel_image(s);
    }
    result.streams = hs::streams(s);
    result.final_values = hs::named_values(s);
    result.warnings = crossed;
    result.warnings.insert(result.warnings.end(), s.log.warnings.begin(), s.log.warnings.end());
    if (result.keyed_pixels == 0)
        result.warnings.push_back(nothing_keyed_warning(hs::layer_input(s), result));
    polling.leave();

    hs::finish(s);
    result.calls = s.log.calls;
    result.call_events = s.log.call_events;
    result.actions = s.log.actions;
    result.contract_faults = hs::contract_faults(s);
    return result;
}

}  // namespace

KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings) {
    try {
        return key_in_session(input, settings);
    } catch (const hs::SessionError& e) {
        throw_as_app_error(e);
    }
}

std::vector<DeclaredParam> declared_params(const std::string& module_path) {
    try {
        std::unique_ptr<hs::Session> session = hs::open_session({module_path});
        return hs::declared_params(*session);
    } catch (const hs::SessionError& e) {
        throw_as_app_error(e);
    }
}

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
