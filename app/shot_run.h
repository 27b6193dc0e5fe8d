// `huesift key` on a shot: a numbered image sequence or a video in, a sequence or a video out,
// every frame keyed in one host session at its own time, the colour kept at the input's own
// precision, frames spread over worker processes, and a frame that fails reported by number
// while the others go on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_list.h"
#include "app/frame_time.h"
#include "app/session_actions.h"
#include "app/values.h"

namespace huesift_app {

struct ShotOptions {
    std::string input, output;
    std::string matte, composite;     // the passes: frame patterns, videos, or one image; "" none
    Background background;            // the composite's
    std::optional<FrameList> frames;  // --frames LIST; none: every frame there
    std::optional<Chunk> chunk;
    std::optional<FrameRate> fps;        // default: the video's own rate, else 24
    std::optional<int32_t> start_frame;  // --start-frame: a video's first frame's number
    int jobs = 0;                        // worker processes; 0: one a core
    bool quiet = false;
    bool no_clobber = false;
    std::string settings_file;  // --settings
    std::string save_settings;  // --save-settings
    std::optional<std::array<uint8_t, 3>> key_colour;
    std::string report;
    int compression = -1;  // --compression: PNG's level, 0..9; -1 the program's default
    std::string depth;     // --depth: "8", "16", "half", "float"; "" the input's
    int alpha = 0;         // +1 --premultiply, -1 --straight, 0 the format's convention
    std::string codec;     // --codec for a video output
    std::vector<std::string> keyframes;  // --keyframe texts; T in seconds or frames ("48f")
    std::string time;                    // --time: the frame picks act on
    // A worker of a run spread over processes: the position (from 0) and count of its share,
    // and the descriptor its frames' outcomes go to.
    int worker_index = -1;
    int worker_count = 0;
    int status_fd = -1;
    std::vector<std::string> argv;  // the program's own command line, for its workers
};

// Whether the command names a shot rather than a still: INPUT or OUTPUT a frame pattern or a
// video, or an option only a shot takes.
bool is_shot(const std::string& input, const std::string& output, const ShotOptions& options);

// Keys the shot; returns the exit code: 0, or 1 when a frame failed (each reported on stderr,
// then a summary). Throws an AppError for what stops the whole run (bad arguments, an
// unusable module, a cancel).
int run_shot(const ShotOptions& options, const KeySettings& settings);

}  // namespace huesift_app
