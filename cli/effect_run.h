// Keying one still through a host session (session/session.h): the settings from the command
// line, the eyedropper actions in their order, the render, and what the run leaves for the
// report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli_args.h"
#include "hostsim/hostsim.h"
#include "session/session.h"

namespace huesift_cli {

using huesift_session::ActionRecord;
using huesift_session::DeclaredParam;
using huesift_session::default_module_path;
using huesift_session::describe_call;
using huesift_session::StreamRecord;
using huesift_session::WriteRecord;

// A session's error as the program's: a bad value is a bad argument, a cancel the signal's.
[[noreturn]] void throw_as_cli_error(const huesift_session::SessionError& error);
// Loads a module or throws a CliError naming the problem.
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
};

struct KeyResult {
    hostsim::RgbaImage keyed;  // the input's colour with the new alpha
    hostsim::RgbaImage panel;  // the panel's control area, when asked for
    int32_t input_width = 0, input_height = 0;
    std::string module_path;
    std::vector<std::pair<std::string, int32_t>> final_values;  // every parameter by name
    std::vector<hostsim::CallOutcome> calls;                    // every command sent, in order
    std::vector<std::string> call_events;  // for UI events, which ("click in layer"); by index
    std::vector<ActionRecord> actions;
    std::vector<StreamRecord> streams;
    int32_t current_time = 0;
    int32_t time_scale = 0;
    std::vector<std::string> contract_faults;
    std::vector<std::string> warnings;  // things the user asked for that did not happen
    int64_t keyed_pixels = 0;           // pixels whose alpha the last render lowered
};

// Keys one frame as the host does: global init, parameter definitions, instance init, the
// settings, the eyedropper actions, the render, then every release. Throws a CliError when
// the module or the host fails, or when Ctrl-C or SIGTERM cancelled the run. Warns (in the
// result) of a Min set above its Max and of a render that keyed no pixel.
KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings);

// The effect's parameters as the module declares them to an English host; throws a CliError
// when the module cannot be loaded or started.
std::vector<DeclaredParam> declared_params(const std::string& module_path);

// The run report: files written, the final parameter values, every command with its result,
// out flags and message, the eyedropper actions and the streams.
std::string report_json(const KeyResult& result,
                        const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace huesift_cli
