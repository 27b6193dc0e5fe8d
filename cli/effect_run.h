// Running the effect module through our host: loading it, the host's command sequence for one
// keyed frame, and what the run leaves for the report. The work happens in the module and the
// host; this is only the host's script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli_args.h"
#include "hostsim/hostsim.h"

namespace huesift_cli {

// Huesift.kqx beside the running program (a build tree), else in the folder where make install
// puts it (lib/huesift beside the program's bin); the path beside it when neither exists.
std::string default_module_path();
// Loads a module or throws a CliError naming the problem.
std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path);

// "CMD_RENDER" for 11; a code without a name gives "command N".
std::string command_name(int32_t command);
// "result 4" plus the module's message when it showed one.
std::string describe_call(const hostsim::CallOutcome& call);
// Sends CMD_GLOBAL_INIT and CMD_DEFINE_PARAMS; throws when either fails. The calls go to `log`.
void start_or_throw(hostsim::Host& host, std::vector<hostsim::CallOutcome>& log);

// A parameter value from the command line, still to be checked against the accepted range
// the module declared.
struct ParamSetting {
    int32_t index = 0;
    int32_t value = 0;
    std::string option;  // as the user wrote it, for the error
};

// Throws a bad-argument CliError when `setting` lies outside its parameter's accepted range
// as the host received it (a slider's accepted min..max, a popup's 1..choice count).
void check_setting(const hostsim::Host& host, const ParamSetting& setting);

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

// A value the module wrote through the host's suites.
struct WriteRecord {
    std::string name;  // the parameter
    double value = 0;
    bool keyframe = false;  // as a keyframe (else the stream's plain value)
    int32_t time = 0;
};

// An eyedropper action's outcome, for the report.
struct ActionRecord {
    std::string kind;  // "pick" or "drag step"
    std::string tool;
    PixelPoint at;
    bool sampled = false;
    uint8_t colour[4] = {0, 0, 0, 0};                     // alpha, red, green, blue as sampled
    std::vector<WriteRecord> writes;                      // a pick's write-back
    std::vector<std::pair<std::string, int32_t>> values;  // the parameters after it
};

// A parameter's stream: its keyframes as (time in the host's units, value).
struct StreamRecord {
    std::string name;
    std::vector<std::pair<int32_t, double>> keyframes;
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

// Adds a UI event's call to the report, naming the event.
void add_ui_call(KeyResult& result, const hostsim::CallOutcome& call, const std::string& event);

// The values of every parameter the effect declares, by name, as the instance holds them.
std::vector<std::pair<std::string, int32_t>> named_values(hostsim::Host& host,
                                                          hostsim::InstanceId instance);

// Keys one frame as the host does: global init, parameter definitions, instance init, the
// settings, the eyedropper actions, the render, then every release. Throws a CliError when
// the module or the host fails, or when Ctrl-C or SIGTERM cancelled the run. Warns (in the
// result) of a Min set above its Max and of a render that keyed no pixel.
KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings);

// A parameter as the host received it from the module, for the help.
struct DeclaredParam {
    int32_t index = 0;
    std::string name;  // in the host's language
    int32_t accept_min = 0, accept_max = 0, default_value = 0;
    std::string choices;  // a popup's, "Lab|YUV|RGB"
};
// The effect's parameters as the module declares them to an English host; throws a CliError
// when the module cannot be loaded or started.
std::vector<DeclaredParam> declared_params(const std::string& module_path);

// The run report: files written, the final parameter values, every command with its result,
// out flags and message, the eyedropper actions and the streams.
std::string report_json(const KeyResult& result,
                        const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace huesift_cli
