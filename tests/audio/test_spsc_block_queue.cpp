// The SPSC block ring between a stream callback and its reading thread.
#include "audio/transport/spsc_block_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SpscBlockQueue, RefusesWhatItCannotHoldAndKeepsOrderAcrossTheEnd)
{
    SpscBlockQueue q(3, 4);
    const float data[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(q.try_push(data, 5, 0)) << "longer than a slot";
    // Block i holds 1 + i % 4 floats.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q.try_push(data, 1 + std::size_t(i % 4), i), i < 3) << i;
    SpscBlockQueue::Block b;
    // Wrap-around: each round pops two and pushes two, so the slots pass the ring's end.
    std::int64_t next_in = 3, next_out = 0;
    for (int round = 0; round < 5; ++round) {
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(q.front(b));
            EXPECT_EQ(b.stamp, next_out);
            EXPECT_EQ(b.floats, 1 + std::size_t(next_out % 4));
            EXPECT_EQ(b.data[b.floats - 1], data[b.floats - 1]);
            q.pop();
            ++next_out;
        }
        for (int k = 0; k < 2; ++k, ++next_in)
            ASSERT_TRUE(q.try_push(data, 1 + std::size_t(next_in % 4), next_in));
    }
    while (q.front(b)) {
        EXPECT_EQ(b.stamp, next_out++);
        q.pop();
    }
    EXPECT_EQ(next_out, next_in);
    EXPECT_FALSE(q.wait(5ms));
}

TEST(SpscBlockQueue, AKnownSequenceFromAnotherThreadArrivesWhole)
{
    // Blocks of varying length carrying a running count: a torn or reordered slot shows as a
    // wrong sample. The producer drops on a full ring, as a stream callback does; what arrives
    // comes in order and unchanged.
    constexpr int BLOCKS = 20000;
    SpscBlockQueue q(4, 64);
    std::jthread producer([&] {
        std::vector<float> block(64);
        for (int i = 0; i < BLOCKS;) {
            const std::size_t n = 1 + std::size_t(i % 64);
            for (std::size_t k = 0; k < n; ++k)
                block[k] = float(i) + float(k) / 100.0f;
            if (q.try_push(block.data(), n, i))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    std::int64_t expected = 0;
    while (expected < BLOCKS) {
        ASSERT_TRUE(q.wait(2s)) << "stalled at " << expected;
        SpscBlockQueue::Block b;
        ASSERT_TRUE(q.front(b));
        ASSERT_EQ(b.stamp, expected);
        ASSERT_EQ(b.floats, 1 + std::size_t(expected % 64));
        for (std::size_t k = 0; k < b.floats; ++k)
            ASSERT_EQ(b.data[k], float(expected) + float(k) / 100.0f) << expected << " " << k;
        q.pop();
        ++expected;
    }
}

TEST(SpscBlockQueue, WakeEndsAWaitAtOnce)
{
    SpscBlockQueue q(2, 2);
    const auto start = std::chrono::steady_clock::now();
    std::jthread waker([&] {
        std::this_thread::sleep_for(20ms);
        q.wake();
    });
    EXPECT_FALSE(q.wait(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
