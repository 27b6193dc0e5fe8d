// The steps of a shot's frames that must go in frame order while the frames themselves are
// worked on at once, each on a thread of a pool: a video's reads and writes, taken on the
// frame's own thread, and the module's keys, handed to the session's thread, which the host's
// contract makes the one thread that calls the module, one call at a time.
//
// Every frame takes its turn at every order it is in, with a step or without one (a frame that
// failed before it), so that the frames after it are never held up. A frame's turn waits for
// the turns of the frames before it only, and the pool starts frames in order, so the first
// frame not yet through can always go on: nothing waits in a circle. stop() ends an order at
// once: every turn not yet taken, and every turn waiting, is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace huesift_app {

class FrameOrder {
  public:
    explicit FrameOrder(size_t count);
    FrameOrder(const FrameOrder&) = delete;
    FrameOrder& operator=(const FrameOrder&) = delete;

    // Frame `index`'s turn on the calling thread: runs `step` (none: nothing) once every frame
    // before has had its turn. False, `step` not run, when the order was stopped first.
    bool here(size_t index, const std::function<void()>& step);

    // Frame `index`'s turn on the thread that serves the order: hands `step` over and waits
    // until serve() has run it, after every frame before; rethrows what it threw. False, `step`
    // not run, when the order was stopped first.
    bool there(size_t index, std::function<void()> step);
    // Runs the steps handed over, in frame order, until every frame has had its turn or the
    // order is stopped. A step may stop the order itself: no later step runs then.
    void serve();

    void stop();
    bool stopped() const;

  private:
    struct Turn {
        std::function<void()> step;
        std::exception_ptr failure;
        bool handed = false;   // there(): the step is waiting to be served
        bool serving = false;  // serve() is running it
        bool done = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Turn> turns_;
    size_t next_ = 0;  // the frame whose turn it is
    bool stopped_ = false;
};

}  // namespace huesift_app
