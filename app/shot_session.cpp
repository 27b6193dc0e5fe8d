#include "app/shot_session.h"

#include <cstdio>
#include <string>

#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/session_actions.h"
#include "app/session_settings.h"
#include "app/settings_file.h"

namespace huesift_app {

namespace hs = huesift_session;

namespace {

// --time counts from the shot's first frame, not by the files' numbers: a time that names no
// frame of the shot is a usage error that says so, before any work.
void check_time_frame(const std::string& time, const FrameSource& source, const ShotClock& clock,
                      const std::vector<FrameRange>& there, int32_t frame) {
    for (const FrameRange& r : there)
        if (frame >= r.first && frame <= r.last) return;
    bad_argument("--time " + time + " is frame " + std::to_string(frame) + ", which INPUT '" +
                 source.path + "' does not have (--time counts from the shot's first frame, " +
                 std::to_string(clock.start) + ", at 0; it has " + frame_ranges_text(there) + ")");
}

}  // namespace

ShotSession prepare_session(const ShotOptions& o, const KeySettings& settings, FrameSource& source,
                            const ShotClock& clock, int32_t first_frame, int32_t first_asked,
                            const std::vector<FrameRange>& there) {
    ShotSession p;
    p.clock = clock;
    p.session = open_run_session(settings, host_time_scale(clock.rate));
    hs::Session& s = *p.session;

    // Picks and drags act on the frame --time names, else on the first frame asked for: the
    // same frame for every worker and every chunk, so that all of them key with the same
    // values.
    const bool acts = !settings.actions.empty() || o.key_colour;
    // So does --screen X,Y, which takes the colour of that layer.
    const bool samples = acts || settings.finish.screen_at;
    int32_t layer_frame = first_frame;
    if (samples && !o.time.empty()) {
        layer_frame = shot_frame_at(
            clock, key_time_to_host_time("--time", parse_key_time("--time", o.time), clock.rate));
        check_time_frame(o.time, source, clock, there, layer_frame);
    } else if (samples) {
        layer_frame = first_asked;
    }
    SourceFrame in = read_source_frame(source, layer_frame, "INPUT");
    p.width = in.layer.width;
    p.height = in.layer.height;
    p.type = in.picture.type;
    const SettingsRecord file =
        o.settings_file.empty() ? SettingsRecord{} : read_settings_file(o.settings_file);
    // The screen a despill removes may be the colour the eyedroppers take from this layer.
    p.finish = run_finish_settings(settings.finish, file.finishing ? &*file.finishing : nullptr,
                                   clock.rate,
                                   {.key_colour = o.key_colour,
                                    .layer = &in.layer,
                                    .key_pick = last_key_pick(settings.actions)});
    // A video's frame read here is held for its keying: it is not decoded twice.
    if (in.video) hold_frame(source, layer_frame, std::move(*in.video));
    hostsim::LayerSetup layer;
    layer.image = std::move(in.layer);
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = shot_frame_time(clock, layer_frame);
    hs::set_layer(s, std::move(layer));

    if (!o.settings_file.empty()) {
        const std::string note = settings_rate_note(file, clock, o.settings_file);
        if (!note.empty() && o.worker_index < 0)
            std::fprintf(stderr, "huesift: note: %s\n", note.c_str());
        apply_settings(s, file, clock, o.settings_file);
    }
    check_values(s, settings.settings);
    set_values(s, settings.settings);
    // --keyframe's times are on the shot's clock, as the host's are.
    for (const std::string& k : o.keyframes) apply_keyframe_text(s, k, clock.rate);

    if (acts)
        work_eyedroppers(s, settings.actions, settings.comp_view, o.key_colour,
                         [&](hostsim::RgbaImage& frame) { hs::render(s, frame); });
    return p;
}

}  // namespace huesift_app
