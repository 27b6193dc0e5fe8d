// A video's frames decoded ahead on a thread of their own while the frame before is keyed and
// encoded: at most PREFETCH_FRAMES wait, whatever the video's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/frame_source.h"
#include "app/hand_off.h"

namespace huesift_app {

class VideoPrefetch {
  public:
    static constexpr size_t PREFETCH_FRAMES = 3;

    // Decodes `frames` (ascending) of `source`, which it alone reads until it goes; with
    // `picture` each frame's colour is converted to a picture too.
    VideoPrefetch(FrameSource& source, std::vector<int32_t> frames, bool picture);
    ~VideoPrefetch();
    VideoPrefetch(const VideoPrefetch&) = delete;
    VideoPrefetch& operator=(const VideoPrefetch&) = delete;

    // The next frame of the list, or what stopped its decoding.
    SourceFrame next();

  private:
    void run();

    FrameSource& source_;
    std::vector<int32_t> frames_;
    bool picture_;
    HandOff<SourceFrame> ready_{PREFETCH_FRAMES};
    std::thread thread_;
};

}  // namespace huesift_app
