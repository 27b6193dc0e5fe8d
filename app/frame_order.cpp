/*
 * Threads take turns by index: next_ holds the turn that is due, and one mutex and condition
 * variable guard it along with the stop flag and the slots in turns_. here() runs its step on the
 * calling thread, while there() leaves its step in a slot and sleeps until the thread inside
 * serve() has run it. Steps run with the mutex released, so they may call stop() themselves.
 */
#include "app/frame_order.h"

#include <utility>

namespace huesift_app {

FrameOrder::FrameOrder(size_t count) : turns_(count) {}

bool FrameOrder::here(size_t index, const std::function<void()>& step) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ == index; });
    if (stopped_) return false;
    lock.unlock();
    // The next turn waits for this one whatever the step does: it is over when it ends.
    struct Over {
        FrameOrder& order;
        ~Over() {
            {
                std::lock_guard<std::mutex> lock(order.mutex_);
                ++order.next_;
            }
            // Waiters for different turns share one condition variable, so waking a single one
            // could pick a thread whose turn has not come.
            order.changed_.notify_all();
        }
    } over{*this};
    if (step) step();
    return true;
}

bool FrameOrder::there(size_t index, std::function<void()> step) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return false;
    Turn& turn = turns_[index];
    turn.step = std::move(step);
    turn.handed = true;
    changed_.notify_all();
    // A step being served uses the caller's frame: it is waited for, stopped or not.
    changed_.wait(lock, [&] { return turn.done || (stopped_ && !turn.serving); });
    if (!turn.done) return false;
    if (turn.failure) std::rethrow_exception(std::exchange(turn.failure, nullptr));
    return true;
}

void FrameOrder::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < turns_.size()) {
        changed_.wait(lock, [&] { return stopped_ || turns_[next_].handed; });
        if (stopped_) return;
        Turn& turn = turns_[next_];
        std::function<void()> step = std::move(turn.step);
        // Set before the mutex is released: if stop() comes while the step runs, there() sees
        // serving and does not return, which would destroy what the step still uses.
        turn.serving = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (step) step();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        turn.failure = failure;
        turn.serving = false;
        turn.done = true;
        ++next_;
        changed_.notify_all();
    }
}

void FrameOrder::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool FrameOrder::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

}  // namespace huesift_app
