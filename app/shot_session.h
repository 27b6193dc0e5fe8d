// A shot's host session, made ready before its frames are keyed: the module started on the
// shot's clock, every value, setting and keyframe in, and the picks and drags done on the
// frame --time names (the shot's first without it), the same frame for every worker and every
// chunk, so that all of them key with the same values.
#pragma once

#include <cstdint>
#include <memory>

#include "app/finishing.h"
#include "app/frame_source.h"
#include "app/frame_time.h"
#include "app/shot_run.h"
#include "media/picture.h"
#include "session/session.h"

namespace huesift_app {

struct ShotSession {
    std::unique_ptr<huesift_session::Session> session;
    FrameRate rate;
    int32_t width = 0, height = 0;  // the shot's frame size, from its first frame
    media::SampleType type = media::SampleType::UINT8;  // and its samples
    // The finishing stages after the module, their shapes' keys on the session's clock.
    huesift_finish::FinishSettings finish;
};

// The session, its layer the frame the actions act on (else `first_frame`, the first frame
// this process keys); `shot_start` is the shot's first frame. Throws what the session or the
// source throws.
ShotSession prepare_session(const ShotOptions& options, const KeySettings& settings,
                            FrameSource& source, const FrameRate& rate, int32_t first_frame,
                            int32_t shot_start);

}  // namespace huesift_app
