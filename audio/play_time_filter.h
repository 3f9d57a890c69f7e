#pragma once

#include <cstddef>
#include <cstdint>

// When a callback-driven output plays the first frame of each buffer it asks for, smoothed: a
// second-order delay-locked loop over the reported play times, whose period follows the
// device's own clock. A stream layer's reports jitter (a plugin that reports no delay at all now
// and then), which would make a follower steering on them jump; the loop's prediction moves
// only by the device's pace. Also how far ahead of its play a buffer is asked for at most: the
// callbacks come in bursts whose pattern wanders over seconds, and the output's delay must
// cover the earliest of them without moving with each.
//
// Threads: one stream callback only; never waits, never allocates.
class PlayTimeFilter
{
public:
    // `rate`: the device's frames per second.
    explicit PlayTimeFilter(int rate);

    struct Estimate
    {
        std::int64_t play_ns; // when the callback's first frame plays, steady clock
        double reach_s; // the longest time lately from a callback to its first frame's play
    };
    // One callback of `frames` frames at `now_ns` (steady clock, nanoseconds). `reported_s`:
    // the stream's own figure for how long until its first frame plays; negative when it has
    // none.
    Estimate next(std::int64_t now_ns, double reported_s, std::size_t frames);

private:
    void reset(double play_at, std::size_t frames);

    const double m_frame_s; // nominal seconds per frame
    bool m_started = false;
    double m_play_at = 0.0; // predicted play time of this callback's first frame, seconds
    double m_period = 0.0; // seconds per frame, as the loop has learnt it
    std::size_t m_frames = 0; // the previous callback's frames
    double m_last_reported = -1.0;
    double m_reach = 0.0; // seconds, held at its peak and let down slowly
    double m_last_now = 0.0;
};
