#pragma once

#include <cstddef>
#include <cstdint>

// When the blocks of one capture stream were captured, on the steady clock. A block's raw time
// is the moment its read returned minus the frames recorded after it; a thread woken late only
// makes that later, so the clock follows the earliest times seen and moves later only slowly
// (a capture device whose clock runs slow). Every zone fed by one block gets one stamp, so
// zones play in step whatever the capture thread's timing.
//
// Threads: one CaptureClock per capture thread. The thread publishes the stamp of the block it
// distributes with Scope; ZonePlayer::push reads it with current() on the same thread.
class CaptureClock
{
public:
    // The stamp, in nanoseconds, of the last frame of a block of `frames` frames whose read
    // returned at `now_ns` with `after` frames already recorded behind it. 48000 Hz frames.
    std::int64_t stamp(std::size_t frames, std::size_t after, std::int64_t now_ns);

    // The stamp this thread published, or the steady clock now when none is.
    static std::int64_t current();
    static std::int64_t now_ns();

    // Publishes `ns` as this thread's current stamp while it lives.
    class Scope
    {
    public:
        explicit Scope(std::int64_t ns);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

private:
    std::int64_t m_last = 0;
    bool m_started = false;
};
