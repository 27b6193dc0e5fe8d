/*
 * Turns a run's command-line requests into calls on a host session and the session's errors into
 * the program's own. A session is opened with its notes and cancel flag connected, then takes
 * values, keyframes and eyedropper actions. Most calls carry a text with the option as the user
 * would write it, so that an error can name it.
 */
#include "app/session_actions.h"

#include <cstdio>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/progress.h"

namespace huesift_app {
namespace {

namespace hs = huesift_session;

std::string point_text(const PixelPoint& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

}  // namespace

void throw_as_app_error(const hs::SessionError& error) {
    switch (error.kind) {
        // bad_argument and throw_cancelled must not return: there is no break after either, so
        // control would run on into the next case.
        case hs::ErrorKind::bad_value:
            bad_argument(error.what());
        case hs::ErrorKind::cancelled:
            throw_cancelled(error.what());
        case hs::ErrorKind::failed:
        case hs::ErrorKind::ended:
            break;
    }
    throw AppError(error.what());
}

std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path) {
    try {
        return hs::load_module_or_throw(path);
    } catch (const hs::SessionError& e) {
        // This does not return, so nothing has to follow the catch.
        throw_as_app_error(e);
    }
}

std::unique_ptr<hs::Session> open_run_session(const KeySettings& settings, int32_t time_scale) {
    std::unique_ptr<hs::Session> session =
        hs::open_session({settings.module_path, settings.language, time_scale});
    session->note = verbose_note;
    // Outside a polling stage a signal ends the run at once; inside one the host passes it on.
    hs::set_cancel_flag(*session, &interrupt_flag());
    return session;
}

void check_values(const hs::Session& session, const std::vector<ParamSetting>& settings) {
    for (const ParamSetting& p : settings) hs::check_value(session, p.index, p.value, p.option);
}

void set_values(hs::Session& session, const std::vector<ParamSetting>& settings) {
    // Nothing is checked here. Running check_values over the whole list first means a bad value is
    // found before any has been set.
    for (const ParamSetting& p : settings) hs::set_value(session, p.index, p.value);
}

void set_keyframe_value(hs::Session& session, int32_t index, int32_t time, int64_t value) {
    const std::string what = "--keyframe " + param_name(index);
    hs::check_value(session, index, value, what);
    hs::set_keyframe(session, index, time, double(value), what);
}

void apply_keyframe_text(hs::Session& session, const std::string& text, const FrameRate& rate) {
    // The '=' is looked for after the '@'. In "X@12=50", at is 1 and eq is 4, so the name and
    // value are parsed from "X@0=50" and the time from "12". The "@0" only fills the place of a
    // time for parse_keyframe; of its result, just the index and value are used.
    const size_t at = text.find('@'), eq = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || eq == std::string::npos)
        bad_argument("--keyframe: '" + text + "' is not NAME@T=VALUE");
    // The name and value as a still takes them; the time as a shot does.
    const Keyframe named =
        parse_keyframe("--keyframe", text.substr(0, at) + "@0" + text.substr(eq));
    const KeyTime time = parse_key_time("--keyframe", text.substr(at + 1, eq - at - 1));
    set_keyframe_value(session, named.index, key_time_to_host_time("--keyframe", time, rate),
                       named.value);
}

std::optional<PixelPoint> last_key_pick(const std::vector<Action>& actions) {
    std::optional<PixelPoint> last;
    // Later key picks overwrite earlier ones; drags and picks with other tools are passed over,
    // and without a key pick the result stays empty.
    for (const Action& a : actions)
        if (a.kind == Action::PICK && a.pick.tool == CLI_TOOL_KEY) last = a.pick.at;
    return last;
}

void work_eyedroppers(hs::Session& session, const std::vector<Action>& actions, bool comp_view,
                      const std::optional<std::array<uint8_t, 3>>& key_colour,
                      const std::function<void(hostsim::RgbaImage&)>& render) {
    // The panel shows the preview of a rendered frame; then the user works the tools.
    hostsim::RgbaImage first;
    // The image is not read afterwards, and draw_panel gets only the session, so `render` has to
    // render through that same session, and before the panel is drawn.
    render(first);
    hs::draw_panel(session, "showing the panel");
    if (key_colour) {
        // Six hex digits and the terminator take 7 of the 8 bytes; the colour 255, 128, 0 becomes
        // "FF8000".
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X%02X", (*key_colour)[0], (*key_colour)[1],
                      (*key_colour)[2]);
        hs::pick_colour(session, hs::SESSION_TOOL_KEY, key_colour->data(),
                        std::string("--key-colour ") + text);
    }
    // The actions run after the key colour and in the order given, so a key pick among them comes
    // later than --key-colour.
    for (const Action& action : actions) {
        if (action.kind == Action::PICK) {
            const Pick& pick = action.pick;
            hs::pick(session, pick.tool, pick.at, comp_view,
                     "--pick " + std::string(tool_name(pick.tool)) + "@" + point_text(pick.at));
        } else {
            const Drag& drag = action.drag;
            std::string what = "--drag " + std::string(tool_name(drag.tool)) + "@";
            // Points are joined by colons: (1,2) and (3,4) give "1,2:3,4".
            for (size_t i = 0; i < drag.path.size(); ++i)
                what += (i ? ":" : "") + point_text(drag.path[i]);
            hs::drag(session, drag.tool, drag.path, what);
        }
    }
}

}  // namespace huesift_app
