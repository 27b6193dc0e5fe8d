// Items handed from one thread to another in order, at most `limit` of them waiting: the
// producer waits for room, the consumer for an item. Either side may end the hand-off: the
// producer by closing it (no more items) or by failing with what stopped it, the consumer by
// stopping it (it takes no more) or by failing. A video's frames decoded ahead
// (prefetch.h) and encoded behind (encode_queue.h) go this way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace huesift_app {

template <typename T>
class HandOff {
  public:
    explicit HandOff(size_t limit) : limit_(limit) {}
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Waits for room; false, the item not taken, once the hand-off was stopped or failed.
    bool put(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || failure_ || items_.size() < limit_; });
        if (stopped_ || failure_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    // Waits for the next item; nullopt once none is left and none will come (closed, or
    // failed: the items before a failure are taken first).
    std::optional<T> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !items_.empty() || closed_ || failure_; });
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        changed_.notify_all();
        return item;
    }
    void close() {
        set([&] { closed_ = true; });
    }
    void stop() {
        set([&] { stopped_ = true; });
    }
    // What stopped the hand-off; with `drop` the items still waiting are dropped with it.
    void fail(std::exception_ptr failure, bool drop) {
        set([&] {
            failure_ = std::move(failure);
            if (drop) items_.clear();
        });
    }
    // What failed it, or none.
    std::exception_ptr failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }
    // The failure, given once: later calls give none.
    std::exception_ptr take_failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(failure_, nullptr);
    }

  private:
    template <typename Change>
    void set(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    std::exception_ptr failure_;
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace huesift_app
