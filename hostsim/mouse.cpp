// The scripted mouse.
#include "hostsim/mouse.h"

#include <utility>

namespace hostsim {

ScriptedMouse::ScriptedMouse(Point press, std::vector<Point> moves)
    : points_(std::move(moves)), current_(press), released_(true) {
    points_.insert(points_.begin(), press);
}

ScriptedMouse::ScriptedMouse(Point press) : points_{press}, current_(press) {}

void ScriptedMouse::move_to(Point p) {
    std::lock_guard<std::mutex> lock(mutex_);
    points_.push_back(p);
    changed_.notify_all();
}

void ScriptedMouse::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool ScriptedMouse::wait_for_module() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting with every point given taken and the button still held: what the user does
    // next is up to the front end.
    changed_.wait(lock,
                  [&] { return ended_ || (waiting_ && !released_ && next_ == points_.size()); });
    return !ended_;
}

void ScriptedMouse::ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool ScriptedMouse::still_down() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++polls_;
    advance_ = false;
    if (next_ == points_.size() && !released_) {
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return next_ < points_.size() || released_; });
        waiting_ = false;
    }
    if (next_ == points_.size()) return false;  // released, where it was let go
    // Held: the next position read is the next point.
    ++next_;
    advance_ = true;
    return true;
}

Point ScriptedMouse::position() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (advance_) {
        current_ = points_[next_ - 1];
        advance_ = false;
        ++read_;
    }
    return current_;
}

size_t ScriptedMouse::positions_read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_;
}

int ScriptedMouse::polls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
}

}  // namespace hostsim
