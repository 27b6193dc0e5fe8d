// What became of each frame of a shot, and the shot's report: every frame's outcome with its
// decode, key and encode times, the frames missing as runs, the values and streams the run
// keyed with, and the totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_list.h"
#include "app/frame_time.h"
#include "session/session.h"

namespace huesift_app {

struct FrameOutcome {
    int32_t frame = 0;
    enum Status { KEYED, SKIPPED, FAILED } status = KEYED;
    std::string reason;  // FAILED: why
    double decode_s = 0, key_s = 0, encode_s = 0;
};

// "keyed", "skipped", "failed".
const char* status_name(FrameOutcome::Status status);

// The report as JSON: `missing` the frames asked for that are not there and `missing_error`
// why, `wall` the run's seconds with `processes` processes (one, or its workers) and `threads`
// frames' threads in each, on the shot's clock (its streams' times count from its first frame,
// "start_frame").
std::string shot_report(const std::string& input, const std::string& output,
                        const std::vector<FrameOutcome>& outcomes, const MissingFrames& missing,
                        const std::string& missing_error, const huesift_session::Session& session,
                        double wall, int processes, int threads, const ShotClock& clock);

}  // namespace huesift_app
