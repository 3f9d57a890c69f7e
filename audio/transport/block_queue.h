#pragma once

#include "audio/base/audio_format.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Bounded queue of audio blocks (or stop markers) shared by a producer (a pushing thread), a
// consumer thread and a stream callback. Never blocks a producer: a full queue refuses the new
// entry. Entries move by swapping vectors, so a consumer that hands in a buffer with enough
// capacity takes a block out without allocating or freeing (the stream callbacks rely on this).
// The internal lock is held only for a few pointer moves. Every member is thread-safe.
class BlockQueue
{
public:
    enum class Pop { Empty, Block, Stop };

    // `capacity` entries; each slot is pre-sized for `reserve_floats` floats so try_push_copy
    // does not allocate for blocks up to that size.
    explicit BlockQueue(std::size_t capacity, std::size_t reserve_floats = 0);

    // Moves `block` in by swap; on success `block` holds a recycled buffer (contents unspecified).
    // false when full: the block stays with the caller, nothing changes.
    bool try_push(AudioBlock &block);
    // Copies n floats into a slot without allocating when the slot's capacity suffices.
    // `stamp`: a number that travels with the block (a capture time), handed out by pop_for.
    bool try_push_copy(const float *data, std::size_t n, std::int64_t stamp = 0);
    // Queues the stop marker; false when full (the marker is left out).
    bool try_push_stop();

    // Takes the oldest entry without waiting. A block is swapped into `out` (whose old buffer
    // stays in the queue's free slot for reuse).
    Pop try_pop(AudioBlock &out);
    // Same, waiting up to `timeout` for an entry. A block's stamp goes to `stamp` when given.
    Pop pop_for(AudioBlock &out, std::chrono::milliseconds timeout, std::int64_t *stamp = nullptr);

    std::size_t size() const;
    std::size_t capacity() const { return m_slots.size(); }

private:
    struct Slot
    {
        AudioBlock data;
        std::int64_t stamp = 0;
        bool stop = false;
    };
    Pop take_locked(AudioBlock &out, std::int64_t *stamp = nullptr);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Slot> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};
