#pragma once

#include "audio/base/audio_format.h"

// How one output is timed. `target_s`: the common delay from a frame's capture to its playing,
// on every zone and every AUX output. `block_s`: the piece in which the output's capture side
// hands frames over (a frame waits up to that long before it can be queued). `buffer_s`: what
// the output asks of the sound server for itself and its device. `request_s`: the least the
// server asks for at once (smaller requests wake both sides more often for nothing).
// `room_s`: how much later than its block a frame may reach the output, for the capture's
// fragments and a capture thread woken late.
struct OutputTiming
{
    double target_s;
    double block_s;
    double buffer_s;
    double request_s = 0.002;
    double room_s = 0.0073;

    // A zone, fed 256-frame pieces from the cable as they are read. Of the common 69 ms, the
    // piece (one fragment of the capture stream) takes 5, room for a capture thread woken late
    // 7, and the output's buffer with its 10 ms requests the rest: a stall of the machine
    // shorter than the buffer (a compile beside it stalls it for 10-30 ms) passes without a
    // gap. A frame that reaches the output late is written late, into the buffer that still
    // plays.
    static constexpr OutputTiming zone()
    {
        return {0.069, double(CAPTURE_PIECE) / SAMPLE_RATE, 0.040, 0.010};
    }
    // An AUX output, fed a microphone's small pieces as they are read, at the AUX path's own
    // common delay `target_s` (a live voice need not wait for the music's): of it, the piece
    // takes 2.7 ms, room for a capture thread woken late 3, a margin that lets every output reach
    // the same delay 1.5, the 4 ms requests, and the output's buffer the rest.
    static constexpr OutputTiming aux(double target_s)
    {
        constexpr double piece = double(MIC_PIECE) / SAMPLE_RATE;
        constexpr double room = 0.003, margin = 0.0015, request = 0.004;
        return {target_s, piece, target_s - piece - room - margin - request, request, room};
    }
};
