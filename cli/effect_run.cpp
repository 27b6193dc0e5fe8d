/*
 * Runs one keying job through a session and turns its outcome into a JSON report. key_in_session
 * does the work in a fixed order: open, check, set the layer, values and keyframes, replay picks
 * and drags, render, collect, finish. What it gathers goes into a KeyResult, which holds its own
 * copies and so can be reported after the session is gone. The public functions wrap the session's
 * calls and turn a SessionError into a CliError with a matching exit code.
 */
#include "effect_run.h"

#include <cstdio>

#include "cancel.h"
#include "cli_error.h"
#include "json_files.h"
#include "progress.h"

namespace huesift_cli {
namespace {

namespace hs = huesift_session;

std::string hex32(int32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(v));
    return text;
}

int32_t seconds_to_time(double seconds, int32_t time_scale) {
    // Adding a half before the cast cuts the fraction rounds to the nearest unit for times from
    // zero up: 0.11 s at a scale of 24 is 2.64, then 3.14, so 3.
    return static_cast<int32_t>(seconds * time_scale + 0.5);
}

// A Min above its Max is no error (the effect takes the two in order), but rarely meant.
void warn_crossed_ranges(const hs::Session& session, const KeySettings& settings,
                         std::vector<std::string>& warnings) {
    for (int channel = 0; channel < 3; ++channel) {
        const int32_t lo_index = range_min_param(channel), hi_index = range_max_param(channel);
        const ParamSetting *lo = nullptr, *hi = nullptr;
        for (const ParamSetting& s : settings.settings) {
            // The search goes on after a match, so the last setting given for a parameter counts,
            // just as the last set_value does in key_in_session.
            if (s.index == lo_index) lo = &s;
            if (s.index == hi_index) hi = &s;
        }
        bool animated = false;
        for (const Keyframe& k : settings.keyframes)
            animated = animated || k.index == lo_index || k.index == hi_index;
        // Skips a channel the user left alone, and one with a keyframe on either end, where a
        // single value does not describe the range over time.
        if ((!lo && !hi) || animated) continue;
        const int32_t lo_value = lo ? lo->value : hs::default_value(session, lo_index);
        const int32_t hi_value = hi ? hi->value : hs::default_value(session, hi_index);
        if (lo_value <= hi_value) continue;
        auto told = [&](const ParamSetting* given, int32_t index, int32_t value) {
            return given ? given->option + " " + std::to_string(value)
                         : param_name(index) + "'s default " + std::to_string(value);
        };
        // With a Min of 200 and a Max of 50 given, the text names both and ends in the range
        // 50..200. An end that was not given is shown as the parameter's default.
        warnings.push_back(told(lo, lo_index, lo_value) + " is above " +
                           told(hi, hi_index, hi_value) + ": the effect takes channel " +
                           std::to_string(channel + 1) + "'s range in order, as " +
                           std::to_string(hi_value) + ".." + std::to_string(lo_value));
    }
}

// Pixels whose alpha the render lowered from the layer's.
int64_t count_keyed(const ImageWorld& input, const hostsim::RgbaImage& output) {
    // -1 means the two images cannot be compared byte by byte, which keeps it apart from 0, the
    // count that brings the warning about nothing keyed.
    if ((input.flags & IMAGE_FLAG_DEEP) || input.width != output.width ||
        input.height != output.height || output.pixels.empty())
        return -1;
    int64_t keyed = 0;
    for (int32_t y = 0; y < input.height; ++y) {
        // Input rows are row_bytes apart, which may be more than width * 4, while the output's
        // rows are packed. Alpha is the first of a pixel's four bytes in both.
        const uint8_t* in = input.pixels + size_t(y) * input.row_bytes;
        const uint8_t* out = output.pixels.data() + size_t(y) * output.width * 4;
        for (int32_t x = 0; x < input.width; ++x) keyed += out[x * 4] != in[x * 4];
    }
    return keyed;
}

// Says why a render keyed nothing, with the values it keyed by.
std::string nothing_keyed_warning(const ImageWorld& input, const KeyResult& result) {
    // Reads the input as 8-bit pixels, which holds because the caller comes here only after
    // count_keyed returned 0, and that rules out a deep image. Both loops stop at the first pixel
    // with any alpha.
    bool any_opaque = false;
    for (int32_t y = 0; y < input.height && !any_opaque; ++y)
        for (int32_t x = 0; x < input.width && !any_opaque; ++x)
            any_opaque = input.pixels[size_t(y) * input.row_bytes + x * 4] != 0;
    if (!any_opaque) return "no pixel was keyed: the input is fully transparent";
    // Looks a parameter up by name in the final values, so these must be in the result before this
    // is called; a name that is not there gives 0.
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

std::string point_text(const PixelPoint& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

// The host's render through the session, with the progress bar cleared after it.
void render_with_bar(hs::Session& session, hostsim::RgbaImage& output, ProgressBar& bar) {
    // The bar is finished on the failing path too, before the error goes on to whoever prints it.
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
        hs::open_session({settings.module_path, settings.language});
    hs::Session& s = *session;
    s.note = verbose_note;
    result.time_scale = s.config.time_scale;

    std::vector<std::string> crossed;
    // Every plain setting is checked before the layer is set, so a bad one ends the run before any
    // value is changed. Keyframe values are checked later, each just before it is set.
    for (const ParamSetting& p : settings.settings) hs::check_value(s, p.index, p.value, p.option);
    warn_crossed_ranges(s, settings, crossed);

    hostsim::LayerSetup layer;
    layer.image = input;
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = seconds_to_time(settings.seconds, s.config.time_scale);
    // Taken before the layer is moved into the session, after which the local one should not be
    // read.
    result.current_time = layer.current_time;
    hs::set_layer(s, std::move(layer));
    result.input_width = hs::layer_input(s).width;
    result.input_height = hs::layer_input(s).height;
    for (const ParamSetting& p : settings.settings) hs::set_value(s, p.index, p.value);
    for (const Keyframe& k : settings.keyframes) {
        const std::string what = "--keyframe " + param_name(k.index);
        hs::check_value(s, k.index, k.value, what);
        hs::set_keyframe(s, k.index, seconds_to_time(k.seconds, s.config.time_scale), k.value,
                         what);
    }

    ProgressBar bar("keying");
    // The hook keeps a reference to bar, so no render may run in this session once bar is gone.
    if (settings.show_progress)
        hs::set_progress_hook(s, [&bar](int32_t row, int32_t rows) {
            bar.update(row, rows);
            return 0;
        });
    // The session gets the flag's address, not its value, so an interrupt that comes during a
    // render can still be seen.
    hs::set_cancel_flag(s, &interrupt_flag());
    // From here the host passes a cancel to the module, which stops at its next row.
    PollingStage polling;

    if (!settings.actions.empty()) {
        // The panel shows the preview of a rendered frame; then the user works the tools.
        hostsim::RgbaImage first;
        // This frame is only there for the panel and the tools to work on: it is dropped, and
        // neither the result nor the count of keyed pixels uses it.
        render_with_bar(s, first, bar);
        hs::draw_panel(s, "showing the panel");
        for (const Action& action : settings.actions) {
            if (action.kind == Action::PICK) {
                const Pick& pick = action.pick;
                hs::pick(s, pick.tool, pick.at, settings.comp_view,
                         "--pick " + std::string(tool_name(pick.tool)) + "@" + point_text(pick.at));
            } else {
                const Drag& drag = action.drag;
                std::string what = "--drag " + std::string(tool_name(drag.tool)) + "@";
                // Points are joined by colons, so a path through 10,20 and 30,40 ends the label
                // with 10,20:30,40. The label names the drag in the form the user typed.
                for (size_t i = 0; i < drag.path.size(); ++i)
                    what += (i ? ":" : "") + point_text(drag.path[i]);
                hs::drag(s, drag.tool, drag.path, what);
            }
        }
    }
    // Rendered after the actions, so the image kept shows the values that the picks and drags left
    // behind.
    render_with_bar(s, result.keyed, bar);
    result.keyed_pixels = count_keyed(hs::layer_input(s), result.keyed);
    if (settings.want_panel) {
        hs::draw_panel(s, "drawing the panel");
        result.panel = hs::panel_image(s);
    }
    // Streams, values and the layer's input are read while the session is still open, so this must
    // stay ahead of finish.
    result.streams = hs::streams(s);
    result.final_values = hs::named_values(s);
    result.warnings = crossed;
    result.warnings.insert(result.warnings.end(), s.log.warnings.begin(), s.log.warnings.end());
    // Comes after final_values is filled, because the warning quotes the ranges from there. A
    // count of -1 adds no warning.
    if (result.keyed_pixels == 0)
        result.warnings.push_back(nothing_keyed_warning(hs::layer_input(s), result));
    polling.leave();

    hs::finish(s);
    // The record is copied only after finish, so that calls and faults logged while closing are in
    // the report as well. The session object itself lives until the function returns.
    result.calls = s.log.calls;
    result.call_events = s.log.call_events;
    result.actions = s.log.actions;
    result.contract_faults = hs::contract_faults(s);
    return result;
}

}  // namespace

// Always throws. A bad value exits with 2 like any other bad argument, a cancel goes to
// throw_cancelled, and a failure leaves the switch and takes CliError's default code, 1.
void throw_as_cli_error(const hs::SessionError& error) {
    switch (error.kind) {
        case hs::ErrorKind::bad_value:
            bad_argument(error.what());
        case hs::ErrorKind::cancelled:
            throw_cancelled(error.what());
        case hs::ErrorKind::failed:
            break;
    }
    throw CliError(error.what());
}

std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path) {
    try {
        return hs::load_module_or_throw(path);
    } catch (const hs::SessionError& e) {
        throw_as_cli_error(e);
    }
}

// Only a SessionError is translated; any other exception passes through unchanged.
KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings) {
    try {
        return key_in_session(input, settings);
    } catch (const hs::SessionError& e) {
        throw_as_cli_error(e);
    }
}

std::vector<DeclaredParam> declared_params(const std::string& module_path) {
    try {
        std::unique_ptr<hs::Session> session = hs::open_session({module_path});
        return hs::declared_params(*session);
    } catch (const hs::SessionError& e) {
        throw_as_cli_error(e);
    }
}

// Builds the report from the result alone, with keys in the order they are added here, so moving a
// block changes the layout of the file.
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
        // Events belong to calls by position. The bounds check allows for a list of events shorter
        // than that of the calls, and an empty event is left out.
        if (i < r.call_events.size() && !r.call_events[i].empty())
            command["event"] = r.call_events[i];
        command["result"] = c.result;
        command["out_flags"] = c.out_flags;
        if (!c.message.empty()) command["message"] = c.message;
        commands.push_back(std::move(command));
        // Gathers the flags of all calls: one call with 0x2 and another with 0x40 give 0x42,
        // whichever came first.
        all_flags |= c.out_flags;
        if (c.command == CMD_RENDER) {
            ++renders;
            // A render that took a sample counts in both totals, so samples_taken is never above
            // renders.
            if (c.result == RESULT_SAMPLE_TAKEN) ++samples;
        }
    }
    j["commands"] = std::move(commands);
    j["out_flags"] = all_flags;
    j["out_flags_hex"] = hex32(all_flags);
    ordered_json messages = ordered_json::array();
    // Lists just the messages marked to be shown, repeats included, while the commands above carry
    // every message that is not empty.
    for (const hostsim::CallOutcome& c : r.calls)
        if (c.show_message) messages.push_back(c.message);
    j["messages"] = std::move(messages);
    j["renders"] = renders;
    j["samples_taken"] = samples;
    ordered_json actions = ordered_json::array();
    for (const ActionRecord& a : r.actions) {
        ordered_json action = {{"kind", a.kind}, {"tool", a.tool}, {"at", {a.at.x, a.at.y}}};
        // The colour is stored alpha first, then red, green and blue. Without a sample the key is
        // left out, so that zeros are not taken for black.
        if (a.sampled) {
            action["colour"] = {{"alpha", a.colour[0]},
                                {"red", a.colour[1]},
                                {"green", a.colour[2]},
                                {"blue", a.colour[3]}};
        }
        // A pick has its writes listed even when there were none, as an empty array; other kinds
        // of action do not get the key.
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

}  // namespace huesift_cli
