// The frames a shot keys: the list --frames names (without one, every frame from the first
// there to the last), what the source has of it, and the line that says which frames asked
// for are not there. A list is never expanded beyond the frames there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_list.h"
#include "app/frame_source.h"

namespace huesift_app {

struct ShotFrames {
    FrameList list;
    std::vector<FrameRange> there;  // what the source has, as ranges of step 1
    // The shot's first frame, where its clock starts: a sequence's first file on disk (the
    // list's first when none is there), a video's first frame, a still's first frame asked for.
    // A list of some of the frames keeps the clock of the whole shot.
    int32_t start = 0;
};

// The frames of `source` asked for by `frames`: a sequence's files on disk, a video's frames
// from its first_frame (its video opened), a still as every frame (frame 0 without a list).
// Throws an AppError naming INPUT for a sequence with no file or a video with no frame.
ShotFrames shot_frames(FrameSource& source, const std::optional<FrameList>& frames);

// Why the frames asked for that are not there failed; "" when there are none.
std::string missing_reason(const FrameSource& source, const std::vector<FrameRange>& there,
                           const MissingFrames& missing);
// One line for them all, whatever their number: "frames 7-8 and 21-99x2 failed: ...".
std::string missing_line(const MissingFrames& missing, const std::string& reason);

// The frames a worker keys of `frames`: every `count`-th from position `index` (from 0).
std::vector<int32_t> worker_share(const std::vector<int32_t>& frames, int index, int count);

}  // namespace huesift_app
