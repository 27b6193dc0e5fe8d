// The hand-off between a video's decoding or encoding thread and the keying: items in order
// within the bound, and each way it ends.
#include "app/hand_off.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using huesift_app::HandOff;

TEST(HandOff, GivesEveryItemInOrderAcrossThreadsWithinItsBound) {
    HandOff<int> hand_off(2);
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(hand_off.put(i));
        hand_off.close();
    });
    std::vector<int> taken;
    while (std::optional<int> item = hand_off.take()) taken.push_back(*item);
    producer.join();
    ASSERT_EQ(taken.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(taken[size_t(i)], i);
}

TEST(HandOff, GivesTheItemsBeforeAFailureThenNoneAndTheFailure) {
    HandOff<int> hand_off(3);
    ASSERT_TRUE(hand_off.put(1));
    ASSERT_TRUE(hand_off.put(2));
    hand_off.fail(std::make_exception_ptr(std::runtime_error("decoding stopped")), false);
    EXPECT_FALSE(hand_off.put(3));
    EXPECT_EQ(hand_off.take(), 1);
    EXPECT_EQ(hand_off.take(), 2);
    EXPECT_EQ(hand_off.take(), std::nullopt);
    // Asked again, the same failure: every frame after it fails with it.
    EXPECT_TRUE(hand_off.failure());
    EXPECT_TRUE(hand_off.take_failure());
    EXPECT_FALSE(hand_off.take_failure());
}

TEST(HandOff, DropsWhatWaitsWhenItsConsumerFailsAndRefusesOnceStopped) {
    HandOff<int> failed(3);
    ASSERT_TRUE(failed.put(1));
    failed.fail(std::make_exception_ptr(std::runtime_error("encoding stopped")), true);
    EXPECT_EQ(failed.take(), std::nullopt);

    HandOff<int> stopped(1);
    ASSERT_TRUE(stopped.put(1));
    // A producer waiting for room is let go when its consumer stops.
    std::thread producer([&] { EXPECT_FALSE(stopped.put(2)); });
    stopped.stop();
    producer.join();
}

}  // namespace
