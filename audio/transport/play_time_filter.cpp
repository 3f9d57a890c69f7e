#include "audio/transport/play_time_filter.h"

#include <algorithm>

PlayTimeFilter::Estimate PlayTimeFilter::next(std::int64_t now_ns, double reported_s,
                                              std::size_t frames)
{
    const double now = double(now_ns) / 1e9;
    // A callback without a report keeps the prediction (the first one starts from now).
    const bool known = reported_s > 0.0 || _frames == 0;
    const double play = _clock.next(now + std::max(0.0, reported_s), known, _frames);
    _frames = frames;
    _reach = std::max(_reach, play - now);
    return {std::int64_t(play * 1e9), _reach};
}
