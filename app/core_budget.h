// The cores a run may use (-j N, else every core), shared out between the frames at work and
// the codecs that can use more than one: a PNG encoder runs its bands on the cores no frame is
// at work on, so that one large still takes every core and a shot's frames, each on a core of
// its own, add no threads. The bytes a codec writes never depend on its thread count.
#pragma once

namespace huesift_app {

// The run's cores; 0 or less: every core the system has.
void set_run_cores(int cores);
int run_cores();

// While one is alive, its thread counts as a core at work (a frame's thread of a shot).
class CoreAtWork {
  public:
    CoreAtWork();
    ~CoreAtWork();
    CoreAtWork(const CoreAtWork&) = delete;
    CoreAtWork& operator=(const CoreAtWork&) = delete;
};

// The cores a codec on this thread may run on while one is alive, its own thread's included:
// at least 1, at most `wanted`, besides it those no thread is at work on. Given back when it
// goes.
class CoreShare {
  public:
    explicit CoreShare(int wanted);
    ~CoreShare();
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;
    int count() const { return 1 + extra_; }

  private:
    int extra_ = 0;
};

}  // namespace huesift_app
