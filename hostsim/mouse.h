// The host's mouse for one click: what StillDown and the mouse query answer while the module
// handles the press.  The host makes one for every click it sends; a front end driving a drag
// from the user's moves makes one held open and gives it the moves as they come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "hostsim/hostsim.h"

namespace hostsim {

// Pressed at a point and held there for the module's first poll of the button, as a real mouse
// is still where it was pressed when the module first asks; each later poll of the held button
// moves it to the next point it was given, and once they are used up it is released.  The
// position the module reads is the press point until then, and it moves only on a read after
// a "held" answer: reading again before the next StillDown stays there.  A point repeated
// holds the mouse still.
//
// The points are all known at the press (the host's scripted clicks), or the press is held
// open and a front end gives them one at a time from its own thread (move_to, release) while
// the module's call polls on another: StillDown then waits for the next point or the release.
class ScriptedMouse : public MouseSource {
  public:
    // Pressed at `press`, moved through `moves`, then released.
    ScriptedMouse(Point press, std::vector<Point> moves);
    // Pressed at `press` and held until release(); the moves come with move_to.
    explicit ScriptedMouse(Point press);
    ScriptedMouse(const ScriptedMouse&) = delete;
    ScriptedMouse& operator=(const ScriptedMouse&) = delete;

    // The front end's side of a press held open.
    void move_to(Point p);
    void release();
    // Waits until the module polls for a point it has not been given (true: it is waiting
    // for the user), or the call that had the mouse is over (false, see ended).
    bool wait_for_module();
    // Said by the thread that sent the click, once its call returned.
    void ended();

    bool still_down() override;
    Point position() override;

    // Positions the module read while the button was held, the press point's first.
    size_t positions_read() const;
    // StillDown answers given.
    int polls() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Point> points_;  // the press point, then the moves
    size_t next_ = 0;            // the next point a held poll moves to
    Point current_ = {0, 0};
    bool advance_ = false;  // the next read moves to points_[next_ - 1]
    bool released_ = false;
    bool waiting_ = false;  // the module waits in StillDown for a point
    bool ended_ = false;
    size_t read_ = 0;
    int polls_ = 0;
};

}  // namespace hostsim
