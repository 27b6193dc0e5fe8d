// A shot's frames keyed in this process, every frame through one function (read, its layer,
// the key, its finishing, the write of OUTPUT and the passes) on a pool of threads, so that
// frames are read, finished and written on every core at once, while the module keys them on
// the session's thread, in frame order, one call at a time, as the host's contract has it. A
// video is read and written in frame order (decoded ahead and encoded behind on threads of their
// own), and so are all of a frame's files when any of them, OUTPUT or a pass, is a video; at
// most one frame a thread is in flight, whatever the shot's length. A frame that fails is
// reported with its reason while the others go on, but for a video among the outputs (a video
// is written whole or not at all) and a module that is gone (its bridge's child ended): the
// shot stops at that frame.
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

// Whether a video is written: OUTPUT, or a pass.
bool writes_video(const ShotProcess& process);

// Keys `frames` (ascending) on `threads` threads, the module on the calling thread (the
// session's), telling `done` each outcome as it comes (from any thread, one at a time). Returns
// the outcomes in frame order up to the frame the shot stopped at, if it stopped; the frames
// after it were not tried. A cancel throws once every thread has stopped.
std::vector<FrameOutcome> key_frames_here(ShotProcess& process, const ShotOptions& options,
                                          const std::vector<int32_t>& frames, int threads,
                                          const std::function<void(const FrameOutcome&)>& done);

}  // namespace huesift_app
