#include "app/encode_queue.h"

#include <exception>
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
    if (!waiting_.put({std::move(colour), std::move(picture), std::move(keyed)}))
        std::rethrow_exception(waiting_.failure());
}

void VideoEncodeQueue::close() {
    waiting_.close();
    if (thread_.joinable()) thread_.join();
    if (std::exception_ptr failure = waiting_.take_failure()) std::rethrow_exception(failure);
}

void VideoEncodeQueue::run() {
    while (std::optional<Item> item = waiting_.take()) {
        try {
            if (item->colour)
                writer_.write(writer_.convert(*item->colour, item->keyed));
            else
                writer_.write(
                    media::with_alpha(item->picture, item->keyed, {item->picture.type, false}));
        } catch (...) {
            waiting_.fail(std::current_exception(), true);
            return;
        }
    }
}

}  // namespace huesift_app
