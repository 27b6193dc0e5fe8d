// `huesift key INPUT OUTPUT [options]`: its options, read into the settings of a still's run or
// a shot's (app/still_run.h, app/shot_run.h), and the run.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/colour.h"
#include "app/shot_run.h"
#include "app/still_run.h"

namespace huesift_cli {

// What the command line gave, as it gave it, until the run reads it.
struct KeyCommand {
    CLI::App* command = nullptr;
    huesift_app::KeyFiles files;
    std::vector<std::string> param_values;  // one a parameter option, "" when not given
    std::vector<CLI::Option*> param_options;
    std::string downsample, background = "checker", module, lang = "en";
    std::vector<std::string> picks, drags, keyframes;
    CLI::Option* pick_option = nullptr;
    CLI::Option* drag_option = nullptr;
    std::string view = "layer", time;
    bool verbose = false;
    huesift_app::ShotOptions shot;
    std::string frames, chunk, fps, start_frame, jobs, key_colour, compression, worker, status_fd,
        parent;
    CLI::Option* frames_option = nullptr;
    CLI::Option* key_colour_option = nullptr;
    bool premultiply = false, straight = false;
    bool overwrite = false;  // -y: what a run does without -n
    // The finishing stages, as given.
    std::vector<std::string> garbage, holdout;
    std::string clip_black, clip_white, matte_gamma, choke, soften, despill, despill_limit, screen;
    huesift_app::ColourChoice colour;
    CLI::Option* key_space_option = nullptr;
};

// Adds `key` and its options to the program.
void add_key_command(CLI::App& program, KeyCommand& key);
// Puts the module's declarations (names, ranges, defaults) into the parameters' help.
void describe_key_params(KeyCommand& key);
// A worker of a shot follows its parent, and keeps quiet about a cancel, before any signal can
// reach a handler of the program's: called before the handlers are installed.
void follow_parent_if_worker(const KeyCommand& key);
// Keys the still or the shot; the exit code. Throws an AppError for bad values and failures.
int run_key_command(KeyCommand& key, int argc, char** argv);

}  // namespace huesift_cli
