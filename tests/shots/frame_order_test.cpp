// The orders a shot's frames keep while they are worked on at once: steps in frame order on
// the frames' own threads or on the serving thread, a failure the frame's own, and a stop that
// refuses what waits but never leaves a step running on a frame that has gone.
#include "app/frame_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using huesift_app::FrameOrder;

constexpr size_t FRAMES = 64;
constexpr int THREADS = 6;

// Frames started in order on a pool of threads, as a shot starts them, each calling `turn`
// with its index after a wait of its own, so that they reach the order out of frame order.
template <typename Turn>
void run_pool(Turn turn) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&] {
            for (size_t i = next++; i < FRAMES; i = next++) {
                volatile unsigned spin = 0;
                for (unsigned k = 0; k < (i * 7919) % 20000; ++k) spin = spin + k;
                turn(i);
            }
        });
    for (std::thread& t : pool) t.join();
}

TEST(FrameOrder, StepsOnTheServingThreadGoInFrameOrderAndFailuresStayTheFrames) {
    FrameOrder order(FRAMES);
    std::vector<size_t> served;
    std::thread::id serving;
    std::atomic<int> failed{0};
    std::thread server([&] {
        serving = std::this_thread::get_id();
        order.serve();
    });
    std::vector<std::thread::id> ran_on(FRAMES);
    run_pool([&](size_t i) {
        try {
            EXPECT_TRUE(order.there(i, [&, i] {
                served.push_back(i);
                ran_on[i] = std::this_thread::get_id();
                if (i % 10 == 3) throw std::runtime_error("frame " + std::to_string(i));
            }));
            EXPECT_NE(i % 10, 3u) << i;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "frame " + std::to_string(i));
            ++failed;
        }
    });
    server.join();
    ASSERT_EQ(served.size(), FRAMES);
    for (size_t i = 0; i < FRAMES; ++i) {
        EXPECT_EQ(served[i], i);
        EXPECT_EQ(ran_on[i], serving) << i;
    }
    EXPECT_EQ(failed.load(), 7);
}

TEST(FrameOrder, StepsOnTheFramesThreadsGoInFrameOrderAndAStepLessTurnPassesOn) {
    FrameOrder order(FRAMES);
    std::mutex m;
    std::vector<size_t> ran;
    run_pool([&](size_t i) {
        // Every third frame takes its turn without a step (it failed before).
        const bool stepped = i % 3 != 0;
        EXPECT_TRUE(order.here(i, stepped ? std::function<void()>([&, i] {
                                   std::lock_guard<std::mutex> lock(m);
                                   ran.push_back(i);
                               })
                                          : std::function<void()>()));
    });
    std::vector<size_t> expected;
    for (size_t i = 0; i < FRAMES; ++i)
        if (i % 3 != 0) expected.push_back(i);
    EXPECT_EQ(ran, expected);
}

TEST(FrameOrder, AStopRefusesTheTurnsWaitingAndThoseToCome) {
    FrameOrder served(4);
    std::atomic<bool> later_ran{false};
    std::thread server([&] { served.serve(); });
    // Frame 1 waits for frame 0, which never comes: the stop lets it go, its step not run.
    std::thread waiting([&] { EXPECT_FALSE(served.there(1, [&] { later_ran = true; })); });
    served.stop();
    waiting.join();
    server.join();
    EXPECT_FALSE(served.there(0, [&] { later_ran = true; }));
    EXPECT_FALSE(later_ran.load());
    EXPECT_TRUE(served.stopped());

    FrameOrder here(3);
    std::thread second([&] { EXPECT_FALSE(here.here(1, [&] { later_ran = true; })); });
    here.stop();
    second.join();
    EXPECT_FALSE(here.here(0, [&] { later_ran = true; }));
    EXPECT_FALSE(later_ran.load());
}

// A step may stop the order itself (a module that is gone): its frame's turn is done, the
// next frames' are refused.
TEST(FrameOrder, AStepThatStopsTheOrderEndsItAfterItself) {
    FrameOrder order(3);
    std::thread server([&] { order.serve(); });
    EXPECT_TRUE(order.there(0, [&] { order.stop(); }));
    EXPECT_FALSE(order.there(1, [] { ADD_FAILURE() << "ran after the stop"; }));
    server.join();
}

// A stop from another thread while a frame's step is being served: the frame waits for its
// step, which uses the frame's own things, before it goes on.
TEST(FrameOrder, AStopWhileAStepIsServedWaitsForTheStep) {
    FrameOrder order(2);
    std::mutex m;
    std::condition_variable changed;
    bool started = false, go = false, returned = false;
    std::thread server([&] { order.serve(); });
    std::thread frame([&] {
        bool finished = false;  // the frame's own, as a frame's picture is
        const bool turn = order.there(0, [&] {
            {
                std::unique_lock<std::mutex> lock(m);
                started = true;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            finished = true;
        });
        EXPECT_TRUE(turn);
        EXPECT_TRUE(finished);
        std::lock_guard<std::mutex> lock(m);
        returned = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return started; });
    order.stop();
    // A frame let go now would return while its step still runs: given a moment to.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return returned; }));
    go = true;
    changed.notify_all();
    lock.unlock();
    frame.join();
    server.join();
}

}  // namespace
