#include "audio/transport/play_time_filter.h"

#include <algorithm>

PlayTimeFilter::Estimate PlayTimeFilter::next(std::int64_t now_ns, double reported_s,
                                              std::size_t frames)
{
    const double now = double(now_ns) / 1e9;
    // A callback without a report keeps the prediction (the first one starts from now).
    const bool known = reported_s > 0.0 || m_frames == 0;
    const double play = m_clock.next(now + std::max(0.0, reported_s), known, m_frames);
    m_frames = frames;
    m_reach = std::max(m_reach, play - now);
    return {std::int64_t(play * 1e9), m_reach};
}
