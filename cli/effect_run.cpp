#include "effect_run.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cancel.h"
#include "cli_error.h"
#include "eyedroppers.h"
#include "json_writer.h"
#include "progress.h"

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;

// The parameters the module declares itself: all but the input layer.
constexpr size_t PARAM_COUNT_DECLARED = 9;

std::string hex32(int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(v));
    return text;
}

// Throws unless the call succeeded.
void expect_ok(const hostsim::CallOutcome& call, const std::string& what) {
    if (call.result != 0) throw CliError("the module failed " + what + ": " + describe_call(call));
}

}  // namespace

std::vector<std::pair<std::string, int32_t>> named_values(hostsim::Host& host,
                                                          hostsim::InstanceId instance) {
    std::vector<std::pair<std::string, int32_t>> values;
    ParamRecord* params = hostsim::instance_params(host, instance);
    for (const ParamName& p : param_names()) values.emplace_back(p.name, params[p.index].u.value);
    return values;
}

void add_ui_call(KeyResult& result, const hostsim::CallOutcome& call, const std::string& event) {
    result.call_events.resize(result.calls.size());
    result.calls.push_back(call);
    result.call_events.push_back(event);
}

std::string default_module_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "Huesift.kqx";
    const fs::path beside = self.parent_path() / "Huesift.kqx";
    // HUESIFT_INSTALLED_MODULE_DIR: the installed module's folder relative to the program's,
    // from the install layout in CMakeLists.txt.
    const fs::path installed =
        (self.parent_path() / HUESIFT_INSTALLED_MODULE_DIR / "Huesift.kqx").lexically_normal();
    if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
    return beside.string();
}

std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path) {
    hostsim::LoadOutcome outcome = hostsim::load_module(path);
    if (!outcome.module)
        throw CliError(
            "cannot load the module '" + path + "': " +
            (outcome.message.empty() ? hostsim::load_error_name(outcome.error) : outcome.message));
    return std::move(outcome.module);
}

std::string command_name(int32_t command) {
    switch (command) {
        case CMD_ABOUT:
            return "CMD_ABOUT";
        case CMD_GLOBAL_INIT:
            return "CMD_GLOBAL_INIT";
        case CMD_GLOBAL_RELEASE:
            return "CMD_GLOBAL_RELEASE";
        case CMD_DEFINE_PARAMS:
            return "CMD_DEFINE_PARAMS";
        case CMD_INSTANCE_INIT:
            return "CMD_INSTANCE_INIT";
        case CMD_INSTANCE_REINIT:
            return "CMD_INSTANCE_REINIT";
        case CMD_INSTANCE_PACK:
            return "CMD_INSTANCE_PACK";
        case CMD_INSTANCE_RELEASE:
            return "CMD_INSTANCE_RELEASE";
        case CMD_FRAME_PREPARE:
            return "CMD_FRAME_PREPARE";
        case CMD_RENDER:
            return "CMD_RENDER";
        case CMD_UI_EVENT:
            return "CMD_UI_EVENT";
        default:
            return "command " + std::to_string(command);
    }
}

std::string describe_call(const hostsim::CallOutcome& call) {
    std::string text = command_name(call.command) + " answered " + std::to_string(call.result);
    if (call.show_message && !call.message.empty()) {
        std::string message = call.message;
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        text += " (\"" + message + "\")";
    }
    return text;
}

void start_or_throw(hostsim::Host& host, std::vector<hostsim::CallOutcome>& log) {
    std::vector<hostsim::CallOutcome> calls = hostsim::start_effect(host);
    log.insert(log.end(), calls.begin(), calls.end());
    if (calls.empty()) throw CliError("the host sent the module nothing");
    expect_ok(calls[0], "to initialise");
    try {
        if (calls.size() < 2) throw CliError("the module did not define its parameters");
        expect_ok(calls[1], "to define its parameters");
        const auto& definitions = hostsim::param_definitions(host);
        if (definitions.size() != PARAM_COUNT_DECLARED)
            throw CliError("the module defined " + std::to_string(definitions.size()) +
                           " parameters, not the " + std::to_string(PARAM_COUNT_DECLARED) +
                           " of the effect");
    } catch (const CliError&) {
        // Initialised but unusable: release it as a host gives up on an effect.
        hostsim::finish_effect(host);
        throw;
    }
}

void check_setting(const hostsim::Host& host, const ParamSetting& setting) {
    const auto& definitions = hostsim::param_definitions(host);
    // The definitions come in parameter order from index 1; index 0 is the input layer.
    const size_t position = static_cast<size_t>(setting.index - 1);
    if (setting.index < 1 || position >= definitions.size())
        bad_argument(setting.option + ": the module has no such parameter");
    const ParamRecord& def = definitions[position].record;
    int32_t lo = 0, hi = 0;
    if (def.kind == PARAM_KIND_SLIDER) {
        lo = def.u.slider.accept_min;
        hi = def.u.slider.accept_max;
    } else if (def.kind == PARAM_KIND_POPUP) {
        lo = 1;
        hi = def.u.popup.choice_count;
    } else {
        bad_argument(setting.option + ": the module's parameter takes no value");
    }
    if (setting.value < lo || setting.value > hi)
        bad_argument(setting.option + " " + std::to_string(setting.value) +
                     " is outside the accepted range " + std::to_string(lo) + ".." +
                     std::to_string(hi));
}

namespace {

int32_t seconds_to_time(double seconds, int32_t time_scale) {
    return static_cast<int32_t>(seconds * time_scale + 0.5);
}

// The host's render cycle for the current frame into `output`; throws when it fails or
// Ctrl-C stopped it.
void render_or_throw(hostsim::Host& host, hostsim::InstanceId instance, hostsim::RgbaImage& output,
                     ProgressBar& bar, KeyResult& result) {
    hostsim::RenderOutcome render = hostsim::render_frame(host, instance, output);
    bar.finish();
    result.calls.insert(result.calls.end(), render.calls.begin(), render.calls.end());
    if (render.cancelled || interrupted()) throw_cancelled("the render was stopped");
    if (render.result != 0 || !render.error.empty()) {
        std::string why = !render.calls.empty() && render.result != 0
                              ? describe_call(render.calls.back())
                              : render.error;
        throw CliError("the render failed: " + why);
    }
}

// The value a fresh instance holds for a slider.
int32_t default_value(const hostsim::Host& host, int32_t index) {
    const auto& definitions = hostsim::param_definitions(host);
    const size_t position = static_cast<size_t>(index - 1);
    return position < definitions.size() ? definitions[position].record.u.slider.default_value : 0;
}

// A Min above its Max is no error (the effect takes the two in order), but rarely meant.
void warn_crossed_ranges(const hostsim::Host& host, const KeySettings& settings,
                         KeyResult& result) {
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
        const int32_t lo_value = lo ? lo->value : default_value(host, lo_index);
        const int32_t hi_value = hi ? hi->value : default_value(host, hi_index);
        if (lo_value <= hi_value) continue;
        auto told = [&](const ParamSetting* given, int32_t index, int32_t value) {
            return given ? given->option + " " + std::to_string(value)
                         : param_name(index) + "'s default " + std::to_string(value);
        };
        result.warnings.push_back(told(lo, lo_index, lo_value) + " is above " +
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

// Everything between the start and the releases; throws on the first failure.
void key_started_effect(hostsim::Host& host, const hostsim::HostConfig& config,
                        const hostsim::RgbaImage& input, const KeySettings& settings,
                        KeyResult& result) {
    for (const ParamSetting& s : settings.settings) check_setting(host, s);
    warn_crossed_ranges(host, settings, result);

    hostsim::LayerSetup layer;
    layer.image = input;
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = seconds_to_time(settings.seconds, config.time_scale);
    result.current_time = layer.current_time;
    hostsim::InstanceId instance = hostsim::add_instance(host, layer);
    const ImageWorld& seen = hostsim::instance_input(host, instance);
    result.input_width = seen.width;
    result.input_height = seen.height;

    hostsim::CallOutcome init = hostsim::init_instance(host, instance);
    result.calls.push_back(init);
    expect_ok(init, "to initialise the effect instance");
    for (const ParamSetting& s : settings.settings)
        hostsim::set_param_value(host, instance, s.index, s.value);
    for (const Keyframe& k : settings.keyframes) {
        const std::string what = "--keyframe " + param_name(k.index);
        check_setting(host, {k.index, k.value, what});
        const int32_t time = seconds_to_time(k.seconds, config.time_scale);
        if (!hostsim::set_keyframe(host, instance, k.index, time, k.value))
            throw CliError(what + ": the host keeps no stream for that parameter");
    }

    ProgressBar bar("keying");
    if (settings.show_progress)
        hostsim::set_progress_hook(host, [&bar](int32_t row, int32_t rows) {
            bar.update(row, rows);
            return 0;
        });
    hostsim::set_cancel_flag(host, &interrupt_flag());
    // From here the host passes a cancel to the module, which stops at its next row.
    PollingStage polling;

    EyedropperContext eyedroppers{host,
                                  instance,
                                  input.width,
                                  input.height,
                                  double(settings.downsample_x.num) / settings.downsample_x.den,
                                  double(settings.downsample_y.num) / settings.downsample_y.den,
                                  settings.comp_view,
                                  result};
    if (!settings.actions.empty()) {
        // The panel shows the preview of a rendered frame; then the user works the tools.
        hostsim::RgbaImage first;
        render_or_throw(host, instance, first, bar, result);
        take_cycle(result, hostsim::show_panel(host, instance), "showing the panel");
        for (const Action& action : settings.actions) {
            if (action.kind == Action::PICK)
                run_pick(eyedroppers, action.pick);
            else
                run_drag(eyedroppers, action.drag);
        }
    }
    render_or_throw(host, instance, result.keyed, bar, result);
    result.keyed_pixels = count_keyed(hostsim::instance_input(host, instance), result.keyed);
    if (settings.want_panel) {
        take_cycle(result,
                   hostsim::panel_shown(host, instance) ? hostsim::redraw_panel(host, instance)
                                                        : hostsim::show_panel(host, instance),
                   "drawing the panel");
        result.panel = hostsim::panel_control_image(host, instance);
        if (result.panel.width <= 0) throw CliError("the host has no panel image to write");
    }
    for (const ParamName& p : param_names()) {
        StreamRecord stream;
        stream.name = p.name;
        for (const hostsim::Keyframe& k : hostsim::param_keyframes(host, instance, p.index))
            stream.keyframes.emplace_back(k.time, k.value);
        result.streams.push_back(stream);
    }
    result.final_values = named_values(host, instance);
    if (result.keyed_pixels == 0)
        result.warnings.push_back(
            nothing_keyed_warning(hostsim::instance_input(host, instance), result));
    polling.leave();
}

}  // namespace

KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings) {
    KeyResult result;
    result.module_path = settings.module_path;
    std::unique_ptr<hostsim::Module> module = load_module_or_throw(settings.module_path);
    hostsim::HostConfig config;
    config.language = settings.language;
    hostsim::Host host(*module, config);
    result.time_scale = config.time_scale;

    start_or_throw(host, result.calls);
    try {
        key_started_effect(host, config, input, settings, result);
    } catch (const CliError&) {
        // The releases still go out, as a host sends them when it gives up on a frame.
        hostsim::finish_effect(host);
        throw;
    }
    std::vector<hostsim::CallOutcome> finish = hostsim::finish_effect(host);
    result.calls.insert(result.calls.end(), finish.begin(), finish.end());
    for (const hostsim::CallOutcome& call : finish) expect_ok(call, "to release");
    result.contract_faults = hostsim::contract_faults(host);
    return result;
}

std::vector<DeclaredParam> declared_params(const std::string& module_path) {
    std::unique_ptr<hostsim::Module> module = load_module_or_throw(module_path);
    hostsim::Host host(*module);
    std::vector<hostsim::CallOutcome> calls;
    start_or_throw(host, calls);
    std::vector<DeclaredParam> params;
    int32_t index = 1;
    for (const hostsim::ParamDefinition& d : hostsim::param_definitions(host)) {
        const ParamRecord& r = d.record;
        DeclaredParam p;
        p.index = index++;
        p.name.assign(r.name, strnlen(r.name, sizeof r.name));
        if (r.kind == PARAM_KIND_SLIDER) {
            p.accept_min = r.u.slider.accept_min;
            p.accept_max = r.u.slider.accept_max;
            p.default_value = r.u.slider.default_value;
        } else if (r.kind == PARAM_KIND_POPUP) {
            p.accept_min = 1;
            p.accept_max = r.u.popup.choice_count;
            p.default_value = r.u.popup.default_choice;
            p.choices = d.choices;
        }
        params.push_back(p);
    }
    hostsim::finish_effect(host);
    return params;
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

}  // namespace huesift_cli
