#pragma once

#include "audio/transport/frame_clock.h"

#include <cstddef>
#include <cstdint>

// When a callback-driven output plays the first frame of each buffer it asks for (the reported
// play times through a FrameClock; a callback without a report keeps the prediction), and how
// far ahead of its play a buffer has been asked for at most, held for the stream's life: the
// callbacks come in bursts whose pattern wanders over seconds, and the output's delay must
// cover the earliest of them without moving with each (every move of the delay is a bend of
// the pitch while the follower steers to it).
//
// Threads: one stream callback only; never waits, never allocates.
class PlayTimeFilter
{
public:
    // `rate`: the device's frames per second.
    explicit PlayTimeFilter(int rate) : _clock(rate) { }

    struct Estimate
    {
        std::int64_t play_ns; // when the callback's first frame plays, steady clock
        double reach_s; // the longest time yet from a callback to its first frame's play
    };
    // One callback of `frames` frames at `now_ns` (steady clock, nanoseconds). `reported_s`:
    // the stream's own figure for how long until its first frame plays; negative when it has
    // none.
    Estimate next(std::int64_t now_ns, double reported_s, std::size_t frames);

private:
    FrameClock _clock;
    std::size_t _frames = 0; // the previous callback's frames
    double _reach = 0.0; // seconds, the peak so far
};
