// The bounded block queue between a producer, a consumer thread and a stream callback.
#include "audio/transport/block_queue.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(BlockQueue, BoundedFifoThatRefusesTheNewEntry)
{
    BlockQueue q(6);
    for (int i = 0; i < 8; ++i) {
        AudioBlock b {float(i), float(i)};
        EXPECT_EQ(q.try_push(b), i < 6) << i;
    }
    EXPECT_FALSE(q.try_push_stop());
    AudioBlock out;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(q.try_pop(out), BlockQueue::Pop::Block);
        EXPECT_EQ(out[0], float(i));
    }
    EXPECT_EQ(q.try_pop(out), BlockQueue::Pop::Empty);
    // Wrap-around: entries keep their order across the end of the ring.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            AudioBlock b {float(10 * round + i)};
            ASSERT_TRUE(q.try_push(b));
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(q.try_pop(out), BlockQueue::Pop::Block);
            ASSERT_EQ(out[0], float(10 * round + i));
        }
    }
    ASSERT_TRUE(q.try_push_stop());
    EXPECT_EQ(q.pop_for(out, 10ms), BlockQueue::Pop::Stop);
    EXPECT_EQ(q.pop_for(out, 10ms), BlockQueue::Pop::Empty);
}
