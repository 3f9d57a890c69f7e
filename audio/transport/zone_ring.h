#pragma once

#include "audio/base/audio_format.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The transport between one pushing thread and one output: a single-producer single-consumer
// ring of interleaved stereo frames at SAMPLE_RATE, plus one mark per pushed block (where the
// block ends in the frame stream and when it was pushed). The marks let the output tell how old
// the frame it is about to play is, so every zone can hold the same delay. Sized at
// construction, never allocates afterwards; no locks, so the output callback never waits.
//
// Threads: try_push from pushing threads; they are serialised among themselves by a lock that
// the reading side never takes (two capture threads may overlap briefly at a restart). Every
// read call from the consumer only (the output callback, or a test). size() and
// frames_available() from any thread.
class ZoneRing
{
public:
    enum class Pop { Empty, Block };

    // Room for `blocks` pushed blocks and `frames` frames in all, whichever fills first.
    ZoneRing(std::size_t blocks, std::size_t frames);

    // Queues one block pushed at `push_ns` (steady clock, nanoseconds) whole, or drops it whole
    // when either the frames or the marks are full (false). Producer.
    bool try_push(const float *interleaved, std::size_t frames, std::int64_t push_ns);

    // Frames waiting to be read, and the most that can wait.
    std::size_t frames_available() const;
    std::size_t capacity() const { return _capacity; }
    // Whole or partly read blocks waiting.
    std::size_t size() const;

    // Contiguous readable frames at the read position (up to the wrap); `count` gets how many.
    const float *read_span(std::size_t &count) const;
    // Marks `frames` frames (at most frames_available()) as read. Consumer.
    void advance(std::size_t frames);
    // The steady-clock time, in nanoseconds, at which the frame `back` frames before the read
    // position would have been captured, counting each block's frames as ending at its push:
    // the same moment for the same frame in every zone fed by one push. Needs a block waiting;
    // returns false when the ring is empty.
    bool read_stamp(double back, double &ns) const;

    // The ducking gain (linear, 0-1) the zone asks its output to apply to the frames it plays
    // from now on. Applied by the output, not before the ring, so that a dip follows the voice
    // within the device's buffer instead of after the whole common delay. Any thread.
    void set_duck(float gain) { _duck.store(gain, std::memory_order_relaxed); }
    float duck() const { return _duck.load(std::memory_order_relaxed); }

    // The next pushed block whole (the remainder of it when partly read), for tests and
    // benchmarks. Consumer.
    Pop try_pop(AudioBlock &out);

private:
    struct Mark
    {
        std::uint64_t end = 0; // frame count through the end of the block
        std::int64_t push_ns = 0;
    };
    const Mark *mark_at_read() const;

    std::mutex _push_mutex; // between pushing threads only
    std::vector<float> _frames;
    std::vector<Mark> _marks;
    const std::size_t _capacity; // frames
    std::atomic<std::uint64_t> _written {0}; // frames, ever
    std::atomic<std::uint64_t> _read {0};
    std::atomic<std::uint64_t> _marks_written {0};
    std::atomic<std::uint64_t> _marks_read {0};
    std::atomic<float> _duck {1.0f};
};
