#pragma once

#include "audio/audio_format.h"

// How one output is timed. `target_s`: the common delay from a frame's capture to its playing,
// on every zone and every AUX output. `block_s`: the piece in which the output's capture side
// hands frames over (a frame waits up to that long before it can be queued). `buffer_s`: what
// the output asks of the sound server for itself and its device. `room_s`: how much later than
// its block a frame may reach the output, for the capture's fragments and a capture thread
// woken late.
struct OutputTiming
{
    double target_s;
    double block_s;
    double buffer_s;
    double room_s = 0.0073;

    // A zone, fed whole blocks from the cable: the block (42.7 ms), the capture's 2.7 ms
    // fragments, the output's buffer (about 12 ms as the server reports it) and 2 ms requests,
    // and about 10 ms of room for a capture thread woken late make up the common 69 ms.
    static constexpr OutputTiming zone() { return {0.069, double(CHUNK) / SAMPLE_RATE, 0.016}; }
    // An AUX output, fed half blocks from a microphone: of the 21 ms saved, 10 go to a deeper
    // server buffer (a late refill then passes without a gap) and the rest to room for a
    // microphone that delivers late now and then.
    static constexpr OutputTiming aux() { return {0.069, double(MIC_PIECE) / SAMPLE_RATE, 0.026}; }
};
