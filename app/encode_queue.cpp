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
                            std::vector<uint8_t> keyed, std::vector<float> finished,
                            bool recoloured) {
    if (!waiting_.put({std::move(colour), std::move(picture), std::move(keyed), std::move(finished),
                       recoloured}))
        std::rethrow_exception(waiting_.failure());
}

void VideoEncodeQueue::push_ready(media::Picture picture) {
    Item item;
    item.picture = std::move(picture);
    item.ready = true;
    if (!waiting_.put(std::move(item))) std::rethrow_exception(waiting_.failure());
}

void VideoEncodeQueue::close() {
    waiting_.close();
    if (thread_.joinable()) thread_.join();
    if (std::exception_ptr failure = waiting_.take_failure()) std::rethrow_exception(failure);
}

media::VideoFrame VideoEncodeQueue::frame_of(const Item& item) const {
    if (item.ready) return writer_.convert(item.picture);
    const std::vector<float>& finished = item.finished;
    if (item.colour && !item.recoloured) {
        // The decoded planes as they are (a ProRes frame's colour as coded), with the alpha.
        if (finished.empty()) return writer_.convert(*item.colour, item.keyed);
        std::vector<uint16_t> alpha(finished.size());
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = media::unit_to_uint16(finished[i]);
        return writer_.convert(*item.colour, std::span<const uint16_t>(alpha));
    }
    // A finer alpha goes to the codec in 16 bits, as deep as any of them holds.
    const media::Picture picture =
        finished.empty() ? media::with_alpha(item.picture, item.keyed, {item.picture.type, false})
                         : media::with_alpha(item.picture, std::span<const float>(finished),
                                             {media::SampleType::UINT16, false});
    return writer_.convert(picture, item.colour ? &*item.colour : nullptr);
}

void VideoEncodeQueue::run() {
    while (std::optional<Item> item = waiting_.take()) {
        try {
            writer_.write(frame_of(*item));
        } catch (...) {
            waiting_.fail(std::current_exception(), true);
            return;
        }
    }
}

}  // namespace huesift_app
