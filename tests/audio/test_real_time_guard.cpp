// The capture's guard against made-up data: real sources pass whole, whatever their clock;
// a recorder that returns at once is held to real time.
#include "audio/transport/real_time_guard.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int GUARD_RATE = 48000;
constexpr std::size_t PIECE = 256;

// Reads `seconds` of a source that delivers `piece` frames at a time at `rate_hz` of the steady
// clock, each read waiting for its piece (nothing recorded ahead). Returns the pieces refused.
int refused(double rate_hz, double seconds)
{
    RealTimeGuard guard(GUARD_RATE);
    int out = 0;
    const double step_s = double(PIECE) / rate_hz;
    for (double t = step_s; t < seconds; t += step_s)
        out += guard.real(PIECE, 0, std::int64_t(t * 1e9)) ? 0 : 1;
    return out;
}

} // namespace

TEST(RealTimeGuard, PassesEverySourceWhoseClockIsOffAndRefusesOneThatComesAtOnce)
{
    struct Case
    {
        double ppm;
        bool refused;
    };
    // A device's crystal or a sound server's null sink runs up to a few hundred ppm off; one
    // running fast must lose no piece over an hour (a piece lost is a click on every zone).
    const Case cases[]
        = {{0.0, false}, {-2000.0, false}, {500.0, false}, {2000.0, false}, {5e5, true}};
    for (const auto &[ppm, expect_refused] : cases) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm");
        const int n = refused(GUARD_RATE * (1.0 + ppm / 1e6), 3600.0);
        if (expect_refused)
            EXPECT_GT(n, 1000);
        else
            EXPECT_EQ(n, 0);
    }
    // Made-up data returned at once: after the first two blocks' credit, nothing passes.
    RealTimeGuard guard(GUARD_RATE);
    int passed = 0;
    for (int i = 0; i < 1000; ++i)
        passed += guard.real(PIECE, 0, 1'000'000'000) ? 1 : 0;
    EXPECT_EQ(passed, 16);
}
