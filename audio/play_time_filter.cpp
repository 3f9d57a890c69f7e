#include "audio/play_time_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The loop's bandwidth: wide enough to settle within seconds of a start, narrow enough that a
// report a whole buffer off moves the prediction by only a few milliseconds.
constexpr double BANDWIDTH_HZ = 0.2;
// A prediction this far off is no jitter: the stream stalled or restarted; start over from the
// report.
constexpr double RESET_AT_S = 0.25;
// The learnt pace never leaves the nominal one by more than this (a device 0.5 % off).
constexpr double MAX_PACE = 0.005;
// The reach is held at its peak and comes down by this much per second: the burst pattern
// wanders over a few seconds, so the peak moves the delay by only a few milliseconds per cycle.
constexpr double REACH_FALL_PER_S = 0.001;

} // namespace

PlayTimeFilter::PlayTimeFilter(int rate) : m_frame_s(1.0 / std::max(rate, 1)) { }

void PlayTimeFilter::reset(double play_at, std::size_t frames)
{
    m_started = true;
    m_play_at = play_at;
    m_period = m_frame_s;
    m_frames = frames;
}

PlayTimeFilter::Estimate PlayTimeFilter::next(std::int64_t now_ns, double reported_s,
                                              std::size_t frames)
{
    const double now = double(now_ns) / 1e9;
    // Without a report of its own the stream is taken to play as late as it last said.
    const bool known = reported_s > 0.0;
    if (known)
        m_last_reported = reported_s;
    const double measured = now + std::max(0.0, known ? reported_s : m_last_reported);
    const double predicted = m_play_at + double(m_frames) * m_period;
    if (!m_started || std::fabs(measured - predicted) > RESET_AT_S) {
        reset(measured, frames);
        m_reach = measured - now;
    } else {
        m_play_at = predicted;
        if (known) {
            const double err = measured - predicted;
            const double omega
                = 2.0 * std::numbers::pi * BANDWIDTH_HZ * double(m_frames) * m_frame_s;
            m_play_at += std::numbers::sqrt2 * omega * err;
            m_period += omega * omega * err / double(std::max<std::size_t>(m_frames, 1));
            m_period
                = std::clamp(m_period, m_frame_s * (1.0 - MAX_PACE), m_frame_s * (1.0 + MAX_PACE));
        }
        m_frames = frames;
        m_reach = std::max(m_play_at - now, m_reach - REACH_FALL_PER_S * (now - m_last_now));
    }
    m_last_now = now;
    return {std::int64_t(m_play_at * 1e9), m_reach};
}
