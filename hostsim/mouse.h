// A mouse a script drives: pressed at a point, moved through a path of positions, released
// at the end of the path.  The host scripts one for every click it sends; a front end may use
// one with set_mouse_source.
#pragma once

#include <cstddef>
#include <vector>

#include "hostsim/hostsim.h"

namespace hostsim {

// StillDown answers true while positions are left.  The position the module reads is the press
// point until StillDown has said the button is held; each read after such an answer moves to
// the next position of the path, and reading again before the next StillDown stays there.  An
// empty path is a press released before the first poll; a path that repeats a point holds the
// mouse still.
class ScriptedMouse : public MouseSource {
  public:
    ScriptedMouse() = default;
    ScriptedMouse(Point press, std::vector<Point> path);

    bool still_down() override;
    Point position() override;

    // How far the script has come: positions read so far, and StillDown answers given.
    size_t positions_read() const { return next_; }
    int polls() const { return polls_; }

  private:
    Point current_ = {0, 0};
    std::vector<Point> path_;
    size_t next_ = 0;
    bool advance_ = false;
    int polls_ = 0;
};

}  // namespace hostsim
