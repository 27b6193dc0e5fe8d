// What a run asks of a host session, applied the one way for a still, a shot and every front
// end: the session opened for the run, the values and keyframes given, and the eyedroppers
// worked as a user works them (the key colour, picks and drags in their order). Each step
// goes through the session (session/session.h), and so through the host and the module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/colour.h"
#include "app/finishing.h"
#include "app/frame_time.h"
#include "app/values.h"
#include "hostsim/hostsim.h"
#include "session/session.h"

namespace huesift_app {

// A session's error as the program's: a bad value is a bad argument, a cancel the signal's.
[[noreturn]] void throw_as_app_error(const huesift_session::SessionError& error);
// Loads a module or throws an AppError naming the problem.
std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path);

// A parameter value from the command line, still to be checked against the accepted range
// the module declared.
struct ParamSetting {
    int32_t index = 0;
    int32_t value = 0;
    std::string option;  // as the user wrote it, for the error
};

// One eyedropper action, in command-line order.
struct Action {
    enum Kind { PICK, DRAG } kind = PICK;
    Pick pick;
    Drag drag;
};

// What a key run sets in the session: the module, the values, the layer's downsampling, the
// eyedropper actions, the time and the keyframes of a still, and what it shows.
struct KeySettings {
    std::string module_path;
    uint16_t language = hostsim::LANGUAGE_ENGLISH;
    std::vector<ParamSetting> settings;
    Ratio downsample_x = {1, 1};
    Ratio downsample_y = {1, 1};
    std::vector<Action> actions;
    bool comp_view = false;
    double seconds = 0;
    std::vector<Keyframe> keyframes;
    bool want_panel = false;
    bool show_progress = true;
    ColourChoice colour;   // the input's space when given, and the space the layer is keyed in
    FinishOptions finish;  // the finishing stages after the module
};

// The session a run keys in, on a clock of `time_scale` units a second: its notes go out as
// --verbose lines, and Ctrl-C and SIGTERM reach the host as its cancel flag.
std::unique_ptr<huesift_session::Session> open_run_session(const KeySettings& settings,
                                                           int32_t time_scale);

// Checks every value against the range the module declared, in order; throws a bad value for
// the first outside, named by its option.
void check_values(const huesift_session::Session& session,
                  const std::vector<ParamSetting>& settings);
// Sets the values (checked first).
void set_values(huesift_session::Session& session, const std::vector<ParamSetting>& settings);

// A --keyframe: parameter `index` holds `value` at host time `time`, checked first.
void set_keyframe_value(huesift_session::Session& session, int32_t index, int32_t time,
                        int64_t value);
// A shot's --keyframe "NAME@T=VALUE", T in seconds or frames on the clock of `rate`.
void apply_keyframe_text(huesift_session::Session& session, const std::string& text,
                         const FrameRate& rate);

// Where the last pick with the key tool clicked, if one did.
std::optional<PixelPoint> last_key_pick(const std::vector<Action>& actions);

// The eyedroppers as a user works them: the panel shown over a frame `render` renders, then
// the key eyedropper on `key_colour` (when given), then each pick (in the composition view
// with `comp_view`) and drag in order.
void work_eyedroppers(huesift_session::Session& session, const std::vector<Action>& actions,
                      bool comp_view, const std::optional<std::array<uint8_t, 3>>& key_colour,
                      const std::function<void(hostsim::RgbaImage&)>& render);

}  // namespace huesift_app
