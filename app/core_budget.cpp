#include "app/core_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace huesift_app {
namespace {

int every_core() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

std::atomic<int> g_cores{every_core()};
// The cores no thread is at work on and no codec has taken; below zero while more threads are
// at work than the run has cores.
std::atomic<int> g_free{every_core()};
thread_local bool t_at_work = false;

}  // namespace

void set_run_cores(int cores) {
    const int wanted = cores > 0 ? cores : every_core();
    g_free += wanted - g_cores.exchange(wanted);
}

int run_cores() {
    return g_cores.load();
}

CoreAtWork::CoreAtWork() {
    --g_free;
    t_at_work = true;
}

CoreAtWork::~CoreAtWork() {
    t_at_work = false;
    ++g_free;
}

CoreShare::CoreShare(int wanted) {
    // A thread not at work on a frame runs on one of the free cores itself.
    const int own = t_at_work ? 0 : 1;
    int free = g_free.load();
    while (true) {
        const int extra = std::clamp(free - own, 0, std::max(0, wanted - 1));
        if (g_free.compare_exchange_weak(free, free - extra)) {
            extra_ = extra;
            return;
        }
    }
}

CoreShare::~CoreShare() {
    g_free += extra_;
}

}  // namespace huesift_app
