#include "app/prefetch.h"

#include <utility>

namespace huesift_app {

VideoPrefetch::VideoPrefetch(FrameSource& source, std::vector<int32_t> frames, bool picture)
    : source_(source), frames_(std::move(frames)), picture_(picture) {
    thread_ = std::thread([this] { run(); });
}

VideoPrefetch::~VideoPrefetch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

SourceFrame VideoPrefetch::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
    if (ready_.empty()) std::rethrow_exception(failure_);
    SourceFrame in = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return in;
}

void VideoPrefetch::run() {
    try {
        for (int32_t frame : frames_) {
            SourceFrame in = read_source_frame(source_, frame, "INPUT", picture_);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || ready_.size() < PREFETCH_FRAMES; });
            if (stop_) return;
            ready_.push_back(std::move(in));
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
        changed_.notify_all();
    }
}

}  // namespace huesift_app
