// The run's cores shared between the frames at work and the codecs that take bands: a still's
// codec takes every core, a shot's frames on every core leave their codecs one each, and what
// a codec took comes back.
#include "app/core_budget.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using huesift_app::CoreAtWork;
using huesift_app::CoreShare;

struct RunCores {
    explicit RunCores(int cores) { huesift_app::set_run_cores(cores); }
    ~RunCores() { huesift_app::set_run_cores(0); }
};

// `frames` threads at work while `look` runs on a thread of its own, at work or not.
template <typename Look>
void with_frames_at_work(int frames, bool looker_at_work, Look look) {
    std::mutex m;
    std::condition_variable changed;
    int ready = 0;
    bool done = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < frames; ++i)
        workers.emplace_back([&] {
            const CoreAtWork at_work;
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            changed.notify_all();
            changed.wait(lock, [&] { return done; });
        });
    {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return ready == frames; });
    }
    std::thread([&] {
        if (looker_at_work) {
            const CoreAtWork at_work;
            look();
        } else {
            look();
        }
    }).join();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    changed.notify_all();
    for (std::thread& t : workers) t.join();
}

TEST(CoreBudget, AStillsCodecTakesTheRunsCoresAndNoMore) {
    const RunCores cores(6);
    EXPECT_EQ(huesift_app::run_cores(), 6);
    const CoreShare many(64);
    EXPECT_EQ(many.count(), 6);
    // Taken, the cores are not there for another; given back, they are.
    {
        const CoreShare second(64);
        EXPECT_EQ(second.count(), 1);
    }
    const CoreShare few(2);
    EXPECT_EQ(few.count(), 1);
}

TEST(CoreBudget, FramesAtWorkLeaveTheirCodecsOnlyTheCoresNoFrameHas) {
    struct Case {
        int frames_at_work;  // besides the looking thread, itself at work
        int expected;
    } cases[] = {{0, 6}, {2, 4}, {5, 1}, {8, 1}};
    const RunCores cores(6);
    for (const Case& c : cases)
        with_frames_at_work(c.frames_at_work, true, [&] {
            const CoreShare share(64);
            EXPECT_EQ(share.count(), c.expected) << c.frames_at_work << " frames at work";
        });
    // Every frame gone, the run's cores are whole again.
    const CoreShare all(64);
    EXPECT_EQ(all.count(), 6);
}

}  // namespace
