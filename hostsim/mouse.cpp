// The scripted mouse.
#include "hostsim/mouse.h"

#include <utility>

namespace hostsim {

ScriptedMouse::ScriptedMouse(Point press, std::vector<Point> path)
    : current_(press), path_(std::move(path)) {}

bool ScriptedMouse::still_down() {
    ++polls_;
    const bool down = next_ < path_.size();
    // The button is held: the next position read is the path's next one.
    advance_ = down;
    return down;
}

Point ScriptedMouse::position() {
    if (advance_ && next_ < path_.size()) {
        current_ = path_[next_++];
        advance_ = false;
    }
    return current_;
}

}  // namespace hostsim
