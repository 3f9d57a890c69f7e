#include "audio/play_time_filter.h"

#include <algorithm>

namespace {

// The reach is held at its peak and comes down by this much per second: the burst pattern
// wanders over a few seconds, and every move of the reach moves the output's delay, which its
// follower can only steer to by bending the pitch.
constexpr double REACH_FALL_PER_S = 0.0;

} // namespace

PlayTimeFilter::Estimate PlayTimeFilter::next(std::int64_t now_ns, double reported_s,
                                              std::size_t frames)
{
    const double now = double(now_ns) / 1e9;
    // A callback without a report keeps the prediction (the first one starts from now).
    const bool known = reported_s > 0.0 || m_frames == 0;
    const double play = m_clock.next(now + std::max(0.0, reported_s), known, m_frames);
    m_frames = frames;
    const double since = now - m_last_now;
    m_last_now = now;
    m_reach = std::max(play - now, m_reach - REACH_FALL_PER_S * since);
    return {std::int64_t(play * 1e9), m_reach};
}
