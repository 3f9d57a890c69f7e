// The stream layer's play-time filter on callbacks that come in bursts, from a device whose
// clock runs off: the play times it gives follow the device within a millisecond, a callback
// without a report changes nothing, and the reach covers the earliest callback of a burst.
#include "audio/transport/play_time_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int FILTER_RATE = 48000;
constexpr std::size_t FRAMES = 2048;

struct Bursts
{
    double worst_play_error_s = 0.0; // after the first 10 s
    double longest_lead_s = 0.0; // the longest true time from a callback to its play
    double reach_s = 0.0; // the filter's reach at the end
};

// 60 s of callbacks: seven 2 ms apart after a wait, as a plugin hands out a burst, with a
// report that is `noise_s` off either way and missing on every fifth callback.
Bursts run(double ppm, double noise_s)
{
    PlayTimeFilter filter(FILTER_RATE);
    const double period = FRAMES / (FILTER_RATE * (1.0 + ppm / 1e6)); // the device's pace
    double play = 100.3; // true play time of the next callback's first frame
    double now = 100.0;
    Bursts r;
    for (int k = 0; now < 160.0; ++k) {
        const bool missing = k % 5 == 4;
        const double noise = (k % 3 - 1) * noise_s;
        const double reported = missing ? 0.0 : play - now + noise;
        const auto e = filter.next(std::int64_t(std::llround(now * 1e9)), reported, FRAMES);
        if (now > 110.0) {
            r.worst_play_error_s
                = std::max(r.worst_play_error_s, std::fabs(e.play_ns / 1e9 - play));
            r.longest_lead_s = std::max(r.longest_lead_s, play - now);
        }
        r.reach_s = e.reach_s;
        play += period;
        // A burst of 7 callbacks every 7 periods: the first waits, the rest follow at once.
        now += k % 7 == 6 ? 7 * period - 6 * 0.002 : 0.002;
    }
    return r;
}

} // namespace

TEST(PlayTimeFilter, FollowsADriftingDeviceThroughBurstsAndMissingReports)
{
    for (const double ppm : {-2000.0, 0.0, 2000.0}) {
        const Bursts r = run(ppm, 0.003);
        // Reports 3 ms off either way become play times within about a millisecond.
        EXPECT_LT(r.worst_play_error_s, 0.0015) << ppm;
        // The reach covers the earliest callbacks of each burst.
        EXPECT_GT(r.reach_s, r.longest_lead_s - 0.005) << ppm;
        EXPECT_LT(r.reach_s, r.longest_lead_s + 0.01) << ppm;
    }
}
