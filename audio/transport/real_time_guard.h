#pragma once

#include <cstddef>
#include <cstdint>

// Tells real capture from made-up data: a loopback that returns at once while nothing plays
// would feed the zones faster than real time. Each piece read must be covered by audio that had
// already arrived before its read began, or by the time that has passed (a credit that grows at
// the sample rate with room for a source whose clock runs fast, held to two blocks, so a capture
// catching up after a stall keeps its backlog). Capture thread only.
class RealTimeGuard
{
public:
    explicit RealTimeGuard(int rate) : _rate(rate) { }

    // A piece of `frames` frames whose read began with `waiting` frames already recorded and
    // returned at `now_ns` (steady clock): true when it is real audio.
    bool real(std::size_t frames, std::size_t waiting, std::int64_t now_ns);

private:
    const int _rate;
    double _credit = 0.0; // frames
    std::int64_t _last_ns = 0;
};
