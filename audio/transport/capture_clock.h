#pragma once

#include <cstddef>
#include <cstdint>

// When the blocks of one capture stream were captured, on the steady clock. A block's raw time
// is the moment its read returned minus the frames recorded after it; a thread woken late only
// makes that later, so the clock follows the earliest times seen and moves later only slowly
// (a capture device whose clock runs slow). Every zone fed by one block gets one stamp, so
// zones play in step whatever the capture thread's timing.
//
// Threads: one CaptureClock per capture thread, which hands each block's stamp to the pushes.
class CaptureClock
{
public:
    // The stamp, in nanoseconds, of the last frame of a block of `frames` frames whose read
    // returned at `now_ns` with `after` frames already recorded behind it. 48000 Hz frames.
    std::int64_t stamp(std::size_t frames, std::size_t after, std::int64_t now_ns);

    // The steady clock now, in nanoseconds.
    static std::int64_t now_ns();

private:
    std::int64_t _last = 0;
    bool _started = false;
};
