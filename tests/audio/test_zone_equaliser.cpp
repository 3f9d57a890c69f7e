// The zone equaliser: its gain curve, and the continuous filter that applies it.
#include "audio/dsp/zone_equaliser.h"
#include "tests/support/continuity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double RATE = 48000.0;

struct Gains
{
    float bass, mid, treble;
};

// The extremes of each band and two mixes.
const Gains SETTINGS[] = {
    {12, 0, 0},  {-12, 0, 0},    {0, 12, 0}, {0, -12, 0},  {0, 0, 12},
    {0, 0, -12}, {12, -4.5f, 0}, {-6, 6, 6}, {12, 12, 12},
};

std::string describe(const Gains &g)
{
    return "bass " + std::to_string(g.bass) + " mid " + std::to_string(g.mid) + " treble "
        + std::to_string(g.treble);
}

// Interleaved stereo noise, the channels independent.
std::vector<float> noise(std::size_t frames, float amp, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amp, amp);
    std::vector<float> out(frames * 2);
    for (float &s : out)
        s = dist(rng);
    return out;
}

// Interleaved stereo sine, the same on both channels.
std::vector<float> sine(std::size_t frames, double hz, double amp)
{
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1]
            = float(amp * std::sin(2.0 * std::numbers::pi * hz * double(i) / RATE));
    return out;
}

// Runs a signal through the equaliser in blocks of `block` frames.
void filter_in_blocks(ZoneEqualiser &eq, std::vector<float> &signal, std::size_t block,
                      const Gains &g)
{
    const std::size_t frames = signal.size() / 2;
    for (std::size_t at = 0; at < frames; at += block)
        eq.process(signal.data() + 2 * at, std::min(block, frames - at), g.bass, g.mid, g.treble);
}

// An equaliser whose filter for `g` is in place (the first design's crossfade is over), its
// memory all zeros.
void settle(ZoneEqualiser &eq, const Gains &g)
{
    std::vector<float> zeros(2 * ZoneEqualiser::TAPS, 0.0f);
    eq.process(zeros.data(), ZoneEqualiser::TAPS, g.bass, g.mid, g.treble);
    ASSERT_FALSE(eq.crossfading());
}

// Magnitude of the FIR's response at `hz`.
double response_at(const std::vector<float> &taps, double hz)
{
    std::complex<double> sum;
    for (std::size_t i = 0; i < taps.size(); ++i)
        sum += double(taps[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / RATE);
    return std::abs(sum);
}

double db(double factor)
{
    return 20.0 * std::log10(factor);
}

} // namespace

TEST(ZoneEqualiser, CurveMatchesFactorTable)
{
    struct Case
    {
        double bass, mid, treble, hz, factor;
    };
    const Case cases[] = {
        {12, 0, 0, 0, 3.981},
        {12, 0, 0, 250, 2.491},
        {12, 0, 0, 1000, 1.175},
        {12, 0, 0, 3000, 1.021},
        {12, 0, 0, 6000, 1.005},
        {12, 0, 0, 24000, 1.000},
        {0, 12, 0, 0, 2.450},
        {0, 12, 0, 250, 2.988},
        {0, 12, 0, 1000, 3.981},
        {0, 12, 0, 3000, 1.167},
        {0, 12, 0, 6000, 1.000},
        {0, 12, 0, 24000, 1.000},
        {0, 0, 12, 0, 1.000},
        {0, 0, 12, 250, 1.005},
        {0, 0, 12, 1000, 1.081},
        {0, 0, 12, 3000, 1.596},
        {0, 0, 12, 6000, 2.491},
        {0, 0, 12, 24000, 3.806},
        {-12, 0, 0, 0, 0.251},
        {-12, 0, 0, 250, 0.626},
        {-12, 0, 0, 1000, 0.956},
        {-12, 0, 0, 3000, 0.995},
        {-12, 0, 0, 6000, 0.999},
        {-12, 0, 0, 24000, 1.000},
        // Overlapping bands multiply.
        {12, 12, 0, 250, 2.491 * 2.988},
        {0, 0, 0, 1000, 1.000},
    };
    // 960 points put every table frequency on a bin (50 Hz apart).
    constexpr int n = 960;
    for (const Case &c : cases) {
        const auto curve = ZoneEqualiser::_build_eq_gains(n, c.bass, c.mid, c.treble);
        ASSERT_EQ(curve.size(), std::size_t(n / 2 + 1));
        EXPECT_NEAR(curve[std::size_t(c.hz * n / RATE)], c.factor, 0.0006 * std::max(1.0, c.factor))
            << "bass " << c.bass << " mid " << c.mid << " treble " << c.treble << " at " << c.hz
            << " Hz";
    }
    EXPECT_EQ(ZoneEqualiser::_build_eq_gains(2048, 3, 0, 0).size(), 1025u);
    EXPECT_EQ(ZoneEqualiser::_build_eq_gains(2047, 3, 0, 0).size(), 1024u);
    EXPECT_TRUE(ZoneEqualiser::_build_eq_gains(0, 3, 0, 0).empty());
}

TEST(ZoneEqualiser, BlockLengthsDoNotChangeTheOutput)
{
    // The whole signal filtered at once (direct convolution in double) against the same signal
    // filtered block by block: the memory carries across every block boundary.
    const Gains g {9, -4, 6};
    ZoneEqualiser designer;
    settle(designer, g);
    const std::vector<float> taps = designer.taps();
    const std::vector<float> input = noise(12000, 0.1f, 3);
    std::vector<double> expected(input.size(), 0.0);
    for (std::size_t n = 0; n < input.size() / 2; ++n)
        for (std::size_t k = 0; k < taps.size() && k <= n; ++k)
            for (int c = 0; c < 2; ++c)
                expected[2 * n + c] += double(taps[k]) * input[2 * (n - k) + c];

    for (const std::size_t block : {2048u, 2047u, 1881u, 64u, 5000u}) {
        ZoneEqualiser eq;
        settle(eq, g);
        std::vector<float> signal = input;
        filter_in_blocks(eq, signal, block, g);
        for (std::size_t i = 0; i < signal.size(); ++i)
            ASSERT_NEAR(signal[i], expected[i], 2e-6) << "blocks of " << block << ", sample " << i;
        EXPECT_EQ(eq.design_count(), 1u) << "the block length needs no new design";
    }
}

TEST(ZoneEqualiser, ResponseFollowsTheCurveFrom40HzTo16kHz)
{
    const double freqs[] = {40, 50, 100, 250, 500, 1000, 2000, 3000, 6000, 10000, 16000};
    for (const Gains &g : SETTINGS) {
        ZoneEqualiser eq;
        settle(eq, g);
        const std::vector<float> taps = eq.taps();
        for (const double hz : freqs) {
            const double want = ZoneEqualiser::curve_at(hz, g.bass, g.mid, g.treble);
            EXPECT_NEAR(db(response_at(taps, hz)), db(want), 0.5) << describe(g) << " at " << hz;
        }
    }
    // And through the filtering itself: a steady 3000 Hz tone with the treble up 12 dB.
    ZoneEqualiser eq;
    auto tone = sine(9600, 3000.0, 0.1);
    filter_in_blocks(eq, tone, 2048, {0, 0, 12});
    std::complex<double> sum; // over the last 4800 frames: 300 whole cycles
    for (std::size_t i = 4800; i < 9600; ++i)
        sum += double(tone[2 * i])
            * std::polar(1.0, -2.0 * std::numbers::pi * 3000.0 * double(i) / RATE);
    EXPECT_NEAR(db(2.0 * std::abs(sum) / 4800.0 / 0.1), db(1.596), 0.05);
}

TEST(ZoneEqualiser, PlaysInStepWithAZoneWithoutIt)
{
    // Noise through each setting: the output lines up best with the input within 1 ms.
    const std::vector<float> input = noise(8192, 0.1f, 5);
    for (const Gains &g : SETTINGS) {
        ZoneEqualiser eq;
        settle(eq, g);
        std::vector<float> out = input;
        filter_in_blocks(eq, out, 2048, g);
        long best = -1;
        double best_sum = 0.0;
        for (long lag = 0; lag < 200; ++lag) {
            double sum = 0.0;
            for (std::size_t n = std::size_t(lag); n < input.size() / 2; ++n)
                sum += double(out[2 * n]) * input[2 * (n - std::size_t(lag))];
            if (sum > best_sum) {
                best_sum = sum;
                best = lag;
            }
        }
        EXPECT_GE(best, 0) << describe(g);
        EXPECT_LE(best, 48) << describe(g) << ": later than 1 ms";
    }
}

TEST(ZoneEqualiser, GainChangesWhilePlayingGiveNoStep)
{
    // A steady 997 Hz tone while the equaliser is switched on, moved, pushed to the extremes
    // and switched off, one change per block.
    const Gains steps[] = {{0, 0, 0}, {6, 0, 0}, {6, -4, 3}, {12, 12, 12}, {-12, -12, -12},
                           {0, 5, 0}, {0, 0, 0}, {0, 0, 0},  {-3, 2, 1},   {0, 0, 0}};
    ZoneEqualiser eq;
    // Peak 0.15: all three bands up 12 dB lift 997 Hz five times, still below full scale.
    std::vector<float> tone = sine(2048 * std::size(steps), 997.0, 0.15);
    for (std::size_t b = 0; b < std::size(steps); ++b)
        eq.process(tone.data() + 2 * 2048 * b, 2048, steps[b].bass, steps[b].mid, steps[b].treble);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> mono(tone.size() / 2);
        for (std::size_t i = 0; i < mono.size(); ++i)
            mono[i] = tone[2 * i + std::size_t(c)];
        const test_support::Continuity r = test_support::continuity_check(mono, int(RATE));
        EXPECT_EQ(r.clicks, 0) << "channel " << c << ", max residual " << r.max_residual;
    }
    EXPECT_EQ(eq.design_count(), 8u) << "one design per change";
}

TEST(ZoneEqualiser, FullScaleLowToneWithBassBoostIsClipped)
{
    ZoneEqualiser eq;
    auto tone = sine(4 * 2048, 50.0, 1.0);
    filter_in_blocks(eq, tone, 2048, {12, 0, 0});
    const auto [lo, hi] = std::minmax_element(tone.begin(), tone.end());
    EXPECT_EQ(*hi, 1.0f);
    EXPECT_EQ(*lo, -1.0f);
    // Far more than the peaks of the input are clipped: the boost is about 3.9 times.
    const auto clipped
        = std::count_if(tone.begin(), tone.end(), [](float s) { return std::abs(s) == 1.0f; });
    EXPECT_GT(clipped, 4000);
}

TEST(ZoneEqualiser, AllGainsZeroLeavesTheBlockAsItIs)
{
    const auto original = sine(2048, 997.0, 0.7);
    auto block = original;
    ZoneEqualiser eq;
    eq.process(block.data(), 2048, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(block, original);
    EXPECT_EQ(eq.design_count(), 0u);
    // The same gains again keep the design.
    for (int i = 0; i < 3; ++i)
        eq.process(block.data(), 2048, 3.0f, 0.0f, -2.0f);
    EXPECT_EQ(eq.design_count(), 1u);
}
