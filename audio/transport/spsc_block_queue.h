#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <vector>

// A fixed ring of audio blocks from one producer (a stream callback) to one consumer thread.
// The producer never waits, locks or allocates: every slot is sized when the queue is made, and
// a full ring refuses the block. The consumer may wait for a block, with a time limit; the
// wake-up is a semaphore (a futex), so the producer's release takes no lock either.
//
// Threads: try_push() on the producer only; front(), pop() and wait() on the consumer only;
// wake() on any thread.
class SpscBlockQueue
{
public:
    // `count` blocks of up to `max_floats` floats each.
    SpscBlockQueue(std::size_t count, std::size_t max_floats);

    // Copies `n` floats in with `stamp` (a number that travels with the block, a capture time).
    // false when the ring is full or the block is longer than a slot: nothing is queued.
    bool try_push(const float *data, std::size_t n, std::int64_t stamp);

    struct Block
    {
        const float *data = nullptr;
        std::size_t floats = 0;
        std::int64_t stamp = 0;
    };
    // The oldest block, left in its slot until pop(); false when the ring is empty.
    bool front(Block &block) const;
    // Frees the oldest block's slot.
    void pop();
    // Waits until a block is there, wake() is called or `timeout` has passed; true when a block
    // is there.
    bool wait(std::chrono::milliseconds timeout);
    // Ends a wait() in progress (or the next one) at once.
    void wake();

private:
    const std::size_t _slots;
    const std::size_t _max_floats;
    std::vector<float> _data; // _slots * _max_floats
    std::vector<std::size_t> _floats;
    std::vector<std::int64_t> _stamps;
    // Blocks pushed and popped so far; the slot of count c is c % _slots.
    alignas(64) std::atomic<std::size_t> _pushed {0};
    alignas(64) std::atomic<std::size_t> _popped {0};
    std::atomic<bool> _woken {false};
    // One release per block pushed (and per wake); the consumer takes at most one per block.
    std::counting_semaphore<> _ready {0};
};
