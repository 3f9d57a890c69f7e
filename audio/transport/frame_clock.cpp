#include "audio/transport/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The loop's bandwidth: wide enough to settle within seconds of a start, narrow enough that a
// figure 10 ms off moves the time by less than a millisecond.
constexpr double BANDWIDTH_HZ = 0.2;
// A report this far off the prediction is no jitter: the stream stalled, lost a buffer or
// restarted.
constexpr double RESET_AT_S = 0.030;
// The learnt pace never leaves the nominal one by more than this (a device 0.5 % off).
constexpr double MAX_PACE = 0.005;

} // namespace

FrameClock::FrameClock(int rate) : _frame_s(1.0 / std::max(rate, 1)) { }

double FrameClock::next(double reported_s, bool known, std::size_t frames)
{
    const double predicted = _at + double(frames) * _period;
    if (!_started || (known && std::fabs(reported_s - predicted) > RESET_AT_S)) {
        if (!known)
            return predicted; // nothing to start from yet
        _started = true;
        _at = reported_s;
        _period = _frame_s;
        return _at;
    }
    _at = predicted;
    if (known && frames > 0) {
        const double err = reported_s - predicted;
        const double omega = 2.0 * std::numbers::pi * BANDWIDTH_HZ * double(frames) * _frame_s;
        _at += std::numbers::sqrt2 * omega * err;
        _period += omega * omega * err / double(frames);
        _period = std::clamp(_period, _frame_s * (1.0 - MAX_PACE), _frame_s * (1.0 + MAX_PACE));
    }
    return _at;
}
