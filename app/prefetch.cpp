/*
 * Decodes a list of frames on a worker thread, which fills a bounded hand-off that next() empties.
 * A decoding error goes through the same hand-off and is rethrown on the caller's thread.
 */
#include "app/prefetch.h"

#include <exception>
#include <utility>

namespace huesift_app {

VideoPrefetch::VideoPrefetch(FrameSource& source, std::vector<int32_t> frames, bool picture)
    : source_(source), frames_(std::move(frames)), picture_(picture) {
    thread_ = std::thread([this] { run(); });
}

VideoPrefetch::~VideoPrefetch() {
    ready_.stop();
    // The stop has to come first: run() returns early once put() reports false, and it uses the
    // members until then.
    thread_.join();
}

SourceFrame VideoPrefetch::next() {
    std::optional<SourceFrame> in = ready_.take();
    // Every frame asked for after a failure fails with it.
    if (!in) std::rethrow_exception(ready_.failure());
    return std::move(*in);
}

void VideoPrefetch::run() {
    try {
        for (int32_t frame : frames_)
            if (!ready_.put(read_source_frame(source_, frame, "INPUT", picture_))) return;
    } catch (...) {
        ready_.fail(std::current_exception(), false);
    }
}

}  // namespace huesift_app
