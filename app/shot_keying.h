// A shot's frames keyed in this process, in order: each frame read (a video's decoded ahead on
// a thread of its own), keyed in the session at its time, and written to the sink; a frame that
// fails is reported with its reason while the others go on (but a video output's: a video is
// written whole or not at all).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/frame_sink.h"
#include "app/frame_source.h"
#include "app/prefetch.h"
#include "app/shot_report.h"
#include "app/shot_run.h"
#include "app/shot_session.h"

namespace huesift_app {

// One process's keying of a shot: its session, where its frames come from and go.
struct ShotProcess {
    ShotSession prepared;
    FrameSource source;
    FrameSink sink;
    FrameSink matte, composite;  // the passes; an empty path for none
    std::unique_ptr<VideoPrefetch> prefetch;
    int64_t frames_to_write = 0;  // a video output's frame count
    int32_t first_frame = 0;      // the first frame keyed here, a video output's first
    bool video_failed = false;    // a video output's frame failed: it is not written
};

// Keys `frames` (ascending), telling `done` each outcome as it comes; a cancel throws.
std::vector<FrameOutcome> key_frames_here(ShotProcess& process, const ShotOptions& options,
                                          const std::vector<int32_t>& frames,
                                          const std::function<void(const FrameOutcome&)>& done);

}  // namespace huesift_app
