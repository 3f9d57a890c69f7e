#include "audio/transport/capture_clock.h"

#include "audio/base/audio_format.h"

#include <chrono>

namespace {

// Later than predicted by more than this (audio lost in an overrun, a restart) and the raw time
// is taken as it is; less is a thread woken late, or blocks handed over in bursts.
constexpr std::int64_t RESET_NS = 150'000'000;
// A later raw time moves the clock by this fraction of the difference per block: a capture
// whose clock runs 2000 ppm slow is followed within 0.7 ms with half blocks (a sixty-fourth
// lagged 2.7 ms behind, which an AUX output's room could not spare), and a block read late
// moves it only a little, for that block.
constexpr std::int64_t LATER_DIVISOR = 16;

} // namespace

std::int64_t CaptureClock::now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t CaptureClock::stamp(std::size_t frames, std::size_t after, std::int64_t now)
{
    const std::int64_t raw = now - std::int64_t(after) * 1'000'000'000 / SAMPLE_RATE;
    const std::int64_t predicted = _last + std::int64_t(frames) * 1'000'000'000 / SAMPLE_RATE;
    const std::int64_t off = raw - predicted;
    if (!_started || off < 0 || off > RESET_NS)
        _last = raw;
    else
        _last = predicted + off / LATER_DIVISOR;
    _started = true;
    return _last;
}
