// A video's frames decoded ahead on a thread of their own while the frame before is keyed and
// encoded: at most PREFETCH_FRAMES wait, whatever the video's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "app/frame_source.h"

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
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SourceFrame> ready_;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace huesift_app
