// A shot's frames spread over worker processes: copies of the program, each keying every
// count-th frame of the list and telling its parent each frame's outcome, one line a frame on a
// pipe. The workers end with the program, however it ends, and put no frame in place after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/shot_report.h"

namespace huesift_app {

// A frame's outcome as a worker's line: "FRAME STATUS DECODE KEY ENCODE REASON\n".
std::string outcome_line(const FrameOutcome& outcome);
// The outcome a line gives, or nullopt for a line of another form.
std::optional<FrameOutcome> parse_outcome(const std::string& line);

// Keys `frames` over `count` workers, each the program's command line `program` with its share
// added, and returns every frame's outcome in order: a frame a worker did not report failed
// with the worker. A signal stops the workers, then the run, once they have ended.
std::vector<FrameOutcome> key_frames_in_workers(const std::vector<std::string>& program, int count,
                                                const std::vector<int32_t>& frames,
                                                ShotProgress& progress);

}  // namespace huesift_app
