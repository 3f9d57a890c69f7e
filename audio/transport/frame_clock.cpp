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

FrameClock::FrameClock(int rate) : m_frame_s(1.0 / std::max(rate, 1)) { }

double FrameClock::next(double reported_s, bool known, std::size_t frames)
{
    const double predicted = m_at + double(frames) * m_period;
    if (!m_started || (known && std::fabs(reported_s - predicted) > RESET_AT_S)) {
        if (!known)
            return predicted; // nothing to start from yet
        m_started = true;
        m_at = reported_s;
        m_period = m_frame_s;
        return m_at;
    }
    m_at = predicted;
    if (known && frames > 0) {
        const double err = reported_s - predicted;
        const double omega = 2.0 * std::numbers::pi * BANDWIDTH_HZ * double(frames) * m_frame_s;
        m_at += std::numbers::sqrt2 * omega * err;
        m_period += omega * omega * err / double(frames);
        m_period = std::clamp(m_period, m_frame_s * (1.0 - MAX_PACE), m_frame_s * (1.0 + MAX_PACE));
    }
    return m_at;
}
