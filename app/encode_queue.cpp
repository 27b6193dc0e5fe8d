#include "app/encode_queue.h"

#include <utility>

namespace huesift_app {

VideoEncodeQueue::VideoEncodeQueue(media::VideoWriter& writer) : writer_(writer) {
    thread_ = std::thread([this] { run(); });
}

// Reached without close() only while the run unwinds: what stopped the encoding is then
// beside the point.
VideoEncodeQueue::~VideoEncodeQueue() {
    try {
        close();
    } catch (...) {
    }
}

void VideoEncodeQueue::push(std::optional<media::VideoFrame> colour, media::Picture picture,
                            std::vector<uint8_t> keyed) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || waiting_.size() < ENCODE_FRAMES; });
    if (failure_) std::rethrow_exception(failure_);
    waiting_.push_back({std::move(colour), std::move(picture), std::move(keyed)});
    changed_.notify_all();
}

void VideoEncodeQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void VideoEncodeQueue::run() {
    while (true) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            item = std::move(waiting_.front());
            waiting_.pop_front();
            changed_.notify_all();
        }
        try {
            if (item.colour)
                writer_.write(writer_.convert(*item.colour, item.keyed));
            else
                writer_.write(
                    media::with_alpha(item.picture, item.keyed, {item.picture.type, false}));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            waiting_.clear();
            changed_.notify_all();
            return;
        }
    }
}

}  // namespace huesift_app
