// Keying one still through a host session (session/session.h): the settings from the command
// line, the eyedropper actions in their order, the render, and what the run leaves for the
// report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/session_actions.h"
#include "app/values.h"
#include "hostsim/hostsim.h"
#include "session/session.h"

namespace huesift_app {

using huesift_session::ActionRecord;
using huesift_session::DeclaredParam;
using huesift_session::default_module_path;
using huesift_session::describe_call;
using huesift_session::StreamRecord;
using huesift_session::WriteRecord;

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
// settings, the eyedropper actions, the render, then every release. Throws an AppError when
// the module or the host fails, or when Ctrl-C or SIGTERM cancelled the run. Warns (in the
// result) of a Min set above its Max and of a render that keyed no pixel.
KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings);

// The effect's parameters as the module declares them to an English host; throws an AppError
// when the module cannot be loaded or started.
std::vector<DeclaredParam> declared_params(const std::string& module_path);

// The files of `huesift key` on a still.
struct KeyFiles {
    std::string input;  // "-" for standard input
    std::string output;
    std::string matte;      // "" when not asked for
    std::string composite;  // ""
    std::string report;     // ""
    std::string panel;      // ""
    Background background;
    std::string input_format;   // --input-format: how a stream (or any input) is read
    std::string output_format;  // --output-format: for images whose names choose no format
};

// Checks every output's place and format and makes the temporary files, then reads the input,
// keys it and writes every output; throws an AppError on any failure, having written nothing.
void run_key(const KeyFiles& files, KeySettings settings);

// Generates the demo frame, keys it with settings that suit it and writes the keyed image, its
// composite over a checkerboard and its matte into `dir`; prints their paths.
void run_demo(const std::string& dir, const std::string& module_path);

// Checks every output's place and format and makes the temporary files, then reads the input,
// keys it and writes every output; throws an AppError on any failure, having written nothing.
void run_key(const KeyFiles& files, KeySettings settings);

// The run's warnings and the module's faults the host found, on stderr.
void print_warnings(const KeyResult& result);

}  // namespace huesift_app
