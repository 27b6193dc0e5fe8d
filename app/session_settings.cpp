/*
 * Carries parameters between a settings record and a host session. apply_settings checks and sets
 * one parameter after another, so an error part way leaves the earlier ones set. settings_of reads
 * the session back, turning host times into frames, and settings_rate_note words the notice for
 * keyframes recorded at another rate.
 */
#include "app/session_settings.h"

#include <cmath>

#include "app/errors.h"
#include "app/values.h"

namespace huesift_app {

namespace hs = huesift_session;

void apply_settings(hs::Session& s, const SettingsRecord& record, const ShotClock& clock,
                    const std::string& path) {
    for (const SettingsParameter& p : record.parameters) {
        // The result is dereferenced untested, so the record may hold only names that param_index
        // knows.
        const int32_t index = *param_index(p.name);
        const std::string what = path + ": " + p.name;
        // Checked as the file gives them: only a value in range is narrowed to the host's.
        if (p.keyframes.empty()) {
            // 2.5 differs from its floor, 2, and is refused; so is a NaN, which equals nothing.
            if (p.value != std::floor(p.value))
                bad_argument(what + " " + settings_number_text(p.value) + " is not a whole number");
            hs::check_value(s, index, p.value, what);
            hs::set_value(s, index, static_cast<int32_t>(p.value));
            continue;
        }
        // A parameter with keyframes gets these alone; its plain value is not applied.
        for (const HostKeyframe& k : keyframes_on_clock(p, record.times, clock, path)) {
            hs::check_value(s, index, k.value, what);
            hs::set_keyframe(s, index, k.time, k.value, what);
        }
    }
}

SettingsRecord settings_of(const hs::Session& s, const ShotClock& clock,
                           const std::string& key_space) {
    SettingsRecord record;
    record.fps = clock.rate;
    record.key_space = key_space;
    const hostsim::PluginInfo* info =
        hostsim::find_plugin_info(*s.module, hostsim::LANGUAGE_ENGLISH);
    record.module_name = info ? info->name : "Huesift";
    record.module_version = info ? info->version_text : "";
    const std::vector<std::pair<std::string, int32_t>> values = hs::named_values(s);
    const std::vector<hs::StreamRecord> streams = hs::streams(s);
    // Values and streams are paired by position, so both lists must be in the same parameter
    // order.
    for (size_t i = 0; i < values.size(); ++i) {
        SettingsParameter p;
        p.name = values[i].first;
        p.value = values[i].second;
        // Dividing as double keeps times between frames: at 100 host units a frame, time 250 is
        // frame 2.5.
        for (const auto& [time, value] : streams[i].keyframes)
            p.keyframes.push_back({double(time) / host_frame_duration(clock.rate), value});
        record.parameters.push_back(p);
    }
    return record;
}

std::string settings_rate_note(const SettingsRecord& record, const ShotClock& clock,
                               const std::string& source_name) {
    bool animated = false;
    for (const SettingsParameter& p : record.parameters)
        animated = animated || !p.keyframes.empty();
    // There is nothing to say without keyframes, a recorded rate or a difference in rate.
    // Otherwise, frame 48 set at 24 fps moves from 2 s to 1.92 s at 25 fps.
    if (!animated || !record.fps || *record.fps == clock.rate) return "";
    return "settings " + in_quotes(source_name) + ": the keyframes were set at " +
           fps_text(*record.fps) + " fps; at " + fps_text(clock.rate) +
           " fps they keep their frames";
}

}  // namespace huesift_app
