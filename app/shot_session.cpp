#include "app/shot_session.h"

#include "app/session_actions.h"
#include "app/session_settings.h"
#include "app/settings_file.h"

namespace huesift_app {

namespace hs = huesift_session;

ShotSession prepare_session(const ShotOptions& o, const KeySettings& settings, FrameSource& source,
                            const FrameRate& rate, int32_t first_frame, int32_t shot_start) {
    ShotSession p;
    p.rate = rate;
    p.session = open_run_session(settings, host_time_scale(rate));
    hs::Session& s = *p.session;

    // Picks and drags act on the frame --time names, else on the shot's first: the same
    // frame for every worker and every chunk, so that all of them key with the same values.
    const bool acts = !settings.actions.empty() || o.key_colour;
    // So does --screen X,Y, which takes the colour of that layer.
    int32_t layer_frame = first_frame;
    if (acts || settings.finish.screen_at)
        layer_frame =
            o.time.empty()
                ? shot_start
                : host_time_to_frame(
                      key_time_to_host_time("--time", parse_key_time("--time", o.time), rate),
                      rate);
    SourceFrame in = read_source_frame(source, layer_frame, "INPUT");
    p.width = in.layer.width;
    p.height = in.layer.height;
    p.type = in.picture.type;
    const SettingsRecord file =
        o.settings_file.empty() ? SettingsRecord{} : read_settings_file(o.settings_file);
    // The screen a despill removes may be the colour the eyedroppers take from this layer.
    p.finish =
        run_finish_settings(settings.finish, file.finishing ? &*file.finishing : nullptr, rate,
                            {.key_colour = o.key_colour,
                             .layer = &in.layer,
                             .key_pick = last_key_pick(settings.actions)});
    // A video's frame read here is held for its keying: it is not decoded twice.
    if (in.video) hold_frame(source, layer_frame, std::move(*in.video));
    hostsim::LayerSetup layer;
    layer.image = std::move(in.layer);
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = frame_to_host_time(layer_frame, rate);
    hs::set_layer(s, std::move(layer));

    if (!o.settings_file.empty()) apply_settings(s, file, rate, o.settings_file);
    check_values(s, settings.settings);
    set_values(s, settings.settings);
    for (const std::string& k : o.keyframes) apply_keyframe_text(s, k, rate);

    if (acts)
        work_eyedroppers(s, settings.actions, settings.comp_view, o.key_colour,
                         [&](hostsim::RgbaImage& frame) { hs::render(s, frame); });
    return p;
}

}  // namespace huesift_app
