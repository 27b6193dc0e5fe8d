// A shot's host session, made ready before its frames are keyed: the module started on the
// shot's clock (time 0 its first frame), every value, setting and keyframe in, and the picks
// and drags done on the frame --time names on that clock (the first frame asked for without
// it), the same frame for every worker and every chunk, so that all of them key with the same
// values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/finishing.h"
#include "app/frame_sequence.h"
#include "app/frame_source.h"
#include "app/frame_time.h"
#include "app/shot_run.h"
#include "media/picture.h"
#include "session/session.h"

namespace huesift_app {

struct ShotSession {
    std::unique_ptr<huesift_session::Session> session;
    ShotClock clock;
    int32_t width = 0, height = 0;  // the shot's frame size, from its first frame
    media::SampleType type = media::SampleType::UINT8;  // and its samples
    // The finishing stages after the module, their shapes' keys on the session's clock.
    huesift_finish::FinishSettings finish;
};

// The session, its layer the frame the actions act on (else `first_frame`, the first frame
// this process keys); `first_asked` is the first frame the shot's list asks for, where the
// actions act without --time, and `there` the frames the source has. Throws what the session
// or the source throws, and a bad-argument AppError for a --time on no frame of `there`.
ShotSession prepare_session(const ShotOptions& options, const KeySettings& settings,
                            FrameSource& source, const ShotClock& clock, int32_t first_frame,
                            int32_t first_asked, const std::vector<FrameRange>& there);

}  // namespace huesift_app
