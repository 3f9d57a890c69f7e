// The continuity check against synthetic recordings whose faults are known.
#include "tests/support/continuity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace test_support;

namespace {

constexpr int RATE = 48000;

// Two seconds of a 0.5-peak sine at `freq`, through a per-sample fault `edit` (gain, phase).
std::vector<float> tone(double freq,
                        const std::function<void(std::size_t, double &, double &)> &edit)
{
    // One channel of 96000 samples, so index 48000 is one second in.
    std::vector<float> x(2 * RATE);
    double phase = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        double gain = 0.5;
        // The edit gets copies of gain and phase, and the running phase stays untouched. A lasting
        // fault must therefore be applied again at every later sample.
        double at = phase;
        if (edit)
            edit(n, gain, at);
        x[n] = float(gain * std::sin(at));
        phase += 2.0 * std::numbers::pi * freq / RATE;
    }
    return x;
}

struct Case
{
    const char *what;
    double freq;
    std::function<void(std::size_t, double &, double &)> edit;
    int clicks;
    bool gaps;
    int in_sound; // clicks not next to a dropout
};

} // namespace

TEST(ContinuityCheck, FindsTheFaultsOfATable)
{
    // There are 48 samples to the millisecond: 60000 to 61440 is 30 ms, 60000 to 74400 is 300 ms.
    // Those two cases expect the same clicks and gaps and differ only in `in_sound`: the long
    // silence is not accepted as an excuse for its edges.
    const Case cases[] = {
        {"clean", 997.0, {}, 0, false, 0},
        {"clean, frequency moved by resampling", 997.3, {}, 0, false, 0},
        {"gain step", 997.0,
         [](std::size_t n, double &g, double &) { g *= n >= 40000 ? 0.7 : 1.0; }, 1, false, 1},
        {"gain ramped over 10 ms", 997.0,
         [](std::size_t n, double &g, double &) {
             // The factor is 1.0 up to sample 40000, 0.75 at 40240 and 0.5 from 40480 on; a change
             // this gradual must not count as a click.
             g *= 1.0 - 0.5 * std::clamp((double(n) - 40000.0) / 480.0, 0.0, 1.0);
         },
         0, false, 0},
        {"repeated block (phase jump)", 997.0,
         [](std::size_t n, double &, double &p) { p -= n >= 50000 ? 0.9 : 0.0; }, 1, false, 1},
        {"two steps 10 ms apart count once", 997.0,
         [](std::size_t n, double &g, double &) { g *= n >= 30000 && n < 30480 ? 0.8 : 1.0; }, 1,
         false, 1},
        {"30 ms dropout: both edges, next to a dropout", 997.0,
         [](std::size_t n, double &g, double &) { g *= n >= 60000 && n < 61440 ? 0.0 : 1.0; }, 2,
         true, 0},
        {"300 ms silence with hard edges: a fault", 997.0,
         [](std::size_t n, double &g, double &) { g *= n >= 60000 && n < 74400 ? 0.0 : 1.0; }, 2,
         true, 2},
    };
    for (const Case &c : cases) {
        const Continuity r = continuity_check(tone(c.freq, c.edit), RATE);
        EXPECT_EQ(r.clicks, c.clicks) << c.what << " (max residual " << r.max_residual << ")";
        EXPECT_EQ(r.gap_windows > 0, c.gaps) << c.what;
        EXPECT_EQ(r.clicks_in_sound, c.in_sound) << c.what;
        // Holds for the gain step too, where 56000 of the 96000 samples have a peak of only 0.35.
        EXPECT_NEAR(r.amplitude, 0.5, 0.01) << c.what;
        // In radians per sample, about 0.1305 for 997 Hz. The tolerance is worth some 7.6 Hz, so
        // this does not tell 997.0 from 997.3.
        EXPECT_NEAR(r.omega, 2.0 * std::numbers::pi * c.freq / RATE, 1e-3) << c.what;
    }
}

TEST(ContinuityCheck, CleanSineStaysNearTheFloorAndFaultsArePlaced)
{
    EXPECT_LT(continuity_check(tone(997.0, {}), RATE).max_residual, 1e-3);

    const Continuity r = continuity_check(
        tone(997.0, [](std::size_t n, double &g, double &) { g *= n >= 72000 ? 0.5 : 1.0; }), RATE);
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(r.click_at.size(), 1u);
    EXPECT_NEAR(double(r.click_at[0]), 72000.0, 2.0);
    // One click in `seconds` of sound; with 2 seconds that is 30 per minute.
    EXPECT_NEAR(clicks_per_minute(r), 60.0 / r.seconds, 1e-9);

    // A 300 ms silence is one run of gap windows, placed where it is to the window.
    const Continuity gap = continuity_check(
        tone(997.0,
             [](std::size_t n, double &g, double &) { g *= n >= 60000 && n < 74400 ? 0.0 : 1.0; }),
        RATE);
    ASSERT_EQ(gap.gaps.size(), 1u);
    EXPECT_NEAR(double(gap.gaps[0].first), 60000.0, 480.0);
    EXPECT_NEAR(double(gap.gaps[0].second), 74400.0, 480.0);
    // The run must be as long as the counted windows of 480 samples: 14400 samples make 30.
    EXPECT_EQ(int(gap.gaps[0].second - gap.gaps[0].first) / 480, gap.gap_windows);
}

TEST(ContinuityCheck, SilenceAndLeadingSilenceAreHandled)
{
    const Continuity silent = continuity_check(std::vector<float>(RATE, 0.0f), RATE);
    EXPECT_EQ(silent.amplitude, 0.0);
    EXPECT_EQ(silent.clicks, 0);

    // A recording that starts before the tone arrives: only the sounding part counts.
    std::vector<float> late(RATE / 2, 0.0f);
    const auto t = tone(997.0, {});
    late.insert(late.end(), t.begin(), t.end());
    // Now 0.5 s of silence, 2 s of tone and 0.25 s of silence. Neither the outer silence nor the
    // hard edges of the tone may count as faults.
    late.resize(late.size() + RATE / 4, 0.0f);
    const Continuity r = continuity_check(late, RATE);
    EXPECT_EQ(r.clicks, 0);
    EXPECT_EQ(r.gap_windows, 0);
    EXPECT_NEAR(r.seconds, 2.0, 0.05);
}
