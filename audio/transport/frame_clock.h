#pragma once

#include <cstddef>

// The times of a stream's buffers, smoothed: a second-order delay-locked loop over the times a
// stream reports for one frame of each buffer, whose period follows the device's own clock. A
// stream layer's figures wander by several milliseconds from buffer to buffer; the loop's times
// move only by the device's pace.
//
// Threads: one at a time; never waits, never allocates.
class FrameClock
{
public:
    // `rate`: the stream's frames per second.
    explicit FrameClock(int rate);

    // The reported time (seconds, steady clock) of a frame `frames` frames after the last one
    // given; `known` false when the stream gave none this time (the prediction stands). Returns
    // the smoothed time. The first call, and one far off the prediction (the stream stalled,
    // lost a buffer or restarted), start over from the report.
    double next(double reported_s, bool known, std::size_t frames);

private:
    const double _frame_s; // nominal seconds per frame
    bool _started = false;
    double _at = 0.0; // the last smoothed time, seconds
    double _period = 0.0; // seconds per frame, as the loop has learnt it
};
