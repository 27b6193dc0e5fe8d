/*
 * Turns a frame source and an optional list into the frames to key, the ranges that exist and the
 * frame the clock starts at, then words the failure of those that do not exist. Both text
 * functions return an empty string for a zero count, so a reason can be passed on unchecked. The
 * split among workers needs an explicit list of frames, not ranges.
 */
#include "app/shot_frames.h"

#include <algorithm>

namespace huesift_app {

ShotFrames shot_frames(FrameSource& source, const std::optional<FrameList>& frames) {
    ShotFrames shot;
    if (source.kind == SourceKind::sequence) {
        // With a list this may come back empty, which the start below allows for; without one,
        // front() and back() need at least one file.
        const std::vector<int32_t> on_disk = frames ? frames_on_disk("INPUT", source.pattern)
                                                    : discover_frames("INPUT", source.pattern);
        shot.there = frame_ranges(on_disk);
        shot.list = frames ? *frames : frame_span(on_disk.front(), on_disk.back());
        shot.start = on_disk.empty() ? frame_list_first(shot.list) : on_disk.front();
    } else if (source.kind == SourceKind::video) {
        const int64_t count = count_video_frames("INPUT", *source.video);
        const int32_t first = source.first_frame;
        // Summed in 64 bits and capped before the cast, so a high first frame cannot overflow: 48
        // frames from 1001 end at 1048.
        const auto last =
            static_cast<int32_t>(std::min<int64_t>(first + count - 1, FRAME_NUMBER_LIMIT));
        shot.there = {{first, last, 1}};
        shot.list = frames ? *frames : frame_span(first, last);
        shot.start = first;
    } else {
        // A still is every frame, frame 0 without a list.
        shot.there = {{-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT, 1}};
        shot.list = frames ? *frames : frame_span(0, 0);
        shot.start = frame_list_first(shot.list);
    }
    return shot;
}

std::string missing_reason(const FrameSource& source, const std::vector<FrameRange>& there,
                           const MissingFrames& missing) {
    if (missing.count == 0) return "";
    if (source.kind == SourceKind::video)
        return "INPUT '" + source.path + "' has " +
               std::to_string(int64_t{there[0].last} - there[0].first + 1) + " frames, " +
               std::to_string(there[0].first) + " to " + std::to_string(there[0].last);
    if (missing.count == 1)
        return "INPUT '" + frame_path(source.pattern, missing.runs[0].first) + "' does not exist";
    return "INPUT '" + source.pattern.text + "' has no file for them";
}

std::string missing_line(const MissingFrames& missing, const std::string& reason) {
    if (missing.count == 0) return "";
    return std::string(missing.count == 1 ? "frame " : "frames ") +
           frame_ranges_text(missing.runs, missing.unlisted) + " failed: " + reason;
}

std::vector<int32_t> worker_share(const std::vector<int32_t>& frames, int index, int count) {
    std::vector<int32_t> mine;
    // Worker 1 of 3 takes positions 1, 4, 7, so shares never overlap; an index past the end gives
    // an empty one.
    for (size_t i = size_t(index); i < frames.size(); i += size_t(count)) mine.push_back(frames[i]);
    return mine;
}

}  // namespace huesift_app
