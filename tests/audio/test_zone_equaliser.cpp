#include "audio/zone_equaliser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr double RATE = 48000.0;

// Interleaved stereo block with a sine of the given frequency and amplitude on each channel
// (0.0 amplitude leaves that channel silent).
std::vector<float> sine_block(std::size_t frames, double hz, double left_amp, double right_amp)
{
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * double(i) / RATE);
        block[2 * i] = float(left_amp * s);
        block[2 * i + 1] = float(right_amp * s);
    }
    return block;
}

// Peak of one channel over the middle half of the block, away from the circular edges.
double middle_peak(const std::vector<float> &block, int channel)
{
    const std::size_t frames = block.size() / 2;
    double peak = 0.0;
    for (std::size_t i = frames / 4; i < frames * 3 / 4; ++i)
        peak = std::max(peak, double(std::abs(block[2 * i + channel])));
    return peak;
}

// Circular filtering of one channel by the half-spectrum curve through a direct DFT in double.
std::vector<double> dft_filter(const std::vector<float> &block, int channel,
                               const std::vector<float> &half)
{
    const std::size_t n = block.size() / 2;
    std::vector<std::complex<double>> spectrum(n);
    std::vector<std::complex<double>> twiddle(n);
    for (std::size_t k = 0; k < n; ++k)
        twiddle[k] = std::polar(1.0, -2.0 * std::numbers::pi * double(k) / double(n));
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < n; ++i)
            sum += double(block[2 * i + channel]) * twiddle[(k * i) % n];
        spectrum[k] = sum * double(half[std::min(k, n - k)]);
    }
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::complex<double> sum;
        for (std::size_t k = 0; k < n; ++k)
            sum += spectrum[k] * std::conj(twiddle[(k * i) % n]);
        out[i] = sum.real() / double(n);
    }
    return out;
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

TEST(ZoneEqualiser, FiltersEachChannelLikeDirectTransform)
{
    // Even, odd and the two real block lengths; random independent channels.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    for (const std::size_t frames : {64u, 63u, 2047u, 2048u}) {
        std::vector<float> block(frames * 2);
        for (float &s : block)
            s = dist(rng);
        const auto half = ZoneEqualiser::_build_eq_gains(int(frames), 6.0, -4.0, 9.0);
        const auto left = dft_filter(block, 0, half);
        const auto right = dft_filter(block, 1, half);
        ZoneEqualiser eq;
        eq.apply(block.data(), frames, 6.0, -4.0, 9.0);
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_NEAR(block[2 * i], left[i], 2e-6) << frames << " frames, sample " << i;
            ASSERT_NEAR(block[2 * i + 1], right[i], 2e-6) << frames << " frames, sample " << i;
        }
    }
}

TEST(ZoneEqualiser, ToneGains)
{
    struct Case
    {
        double bass, mid, treble, hz, factor;
    };
    const Case cases[] = {
        {0, 12, 0, 1000, 3.981},
        // The mid bell is wide enough to lift 100 Hz as well.
        {0, 12, 0, 100, 2.663},
        {0, 0, 12, 100, 1.001},
        {12, 0, 0, 6000, 1.005},
        {-12, 0, 0, 50, 0.280},
    };
    for (const Case &c : cases) {
        auto block = sine_block(2048, c.hz, 0.2, 0.1);
        ZoneEqualiser eq;
        eq.apply(block.data(), 2048, c.bass, c.mid, c.treble);
        EXPECT_NEAR(middle_peak(block, 0), 0.2 * c.factor, 0.2 * c.factor * 0.01) << c.hz << " Hz";
        EXPECT_NEAR(middle_peak(block, 1), 0.1 * c.factor, 0.1 * c.factor * 0.01) << c.hz << " Hz";
    }
}

TEST(ZoneEqualiser, FullScaleLowToneWithBassBoostIsClipped)
{
    auto block = sine_block(2048, 50.0, 1.0, 1.0);
    ZoneEqualiser eq;
    eq.apply(block.data(), 2048, 12.0, 0.0, 0.0);
    const auto [lo, hi] = std::minmax_element(block.begin(), block.end());
    EXPECT_EQ(*hi, 1.0f);
    EXPECT_EQ(*lo, -1.0f);
    // Far more than the peaks of the input are clipped: the boost is about 3.9 times.
    const auto clipped
        = std::count_if(block.begin(), block.end(), [](float s) { return std::abs(s) == 1.0f; });
    EXPECT_GT(clipped, 1000);
}

TEST(ZoneEqualiser, SilencedChannelStaysExactlyZero)
{
    ZoneEqualiser eq;
    for (const std::size_t frames : {2048u, 2047u}) {
        auto left_only = sine_block(frames, 440.0, 0.5, 0.0);
        eq.apply(left_only.data(), frames, 12.0, -6.0, 12.0);
        auto right_only = sine_block(frames, 440.0, 0.0, 0.5);
        eq.apply(right_only.data(), frames, 12.0, -6.0, 12.0);
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(left_only[2 * i + 1], 0.0f) << frames << " frames, sample " << i;
            ASSERT_EQ(right_only[2 * i], 0.0f) << frames << " frames, sample " << i;
        }
        EXPECT_GT(middle_peak(left_only, 0), 0.5);
        EXPECT_GT(middle_peak(right_only, 1), 0.5);

        std::vector<float> silence(frames * 2, 0.0f);
        eq.apply(silence.data(), frames, 12.0, 12.0, 12.0);
        EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float s) { return s == 0.0f; }));
    }
}

TEST(ZoneEqualiser, AllGainsZeroLeavesBlockUnchanged)
{
    const auto original = sine_block(2048, 997.0, 0.7, -0.3);
    auto block = original;
    ZoneEqualiser eq;
    eq.apply(block.data(), 2048, 0.0, 0.0, 0.0);
    EXPECT_EQ(block, original);
    EXPECT_EQ(eq.build_count(), 0u);
}

TEST(ZoneEqualiser, CurveIsRebuiltOnlyWhenLengthOrGainChanges)
{
    ZoneEqualiser eq;
    EXPECT_EQ(eq.cached_key().n, 0);
    auto run = [&](std::size_t frames, double bass, double mid, double treble) {
        auto block = sine_block(frames, 300.0, 0.1, 0.1);
        eq.apply(block.data(), frames, bass, mid, treble);
        return eq.build_count();
    };
    EXPECT_EQ(run(2048, 3, 0, -2), 1u);
    EXPECT_EQ(run(2048, 3, 0, -2), 1u);
    EXPECT_EQ(run(2047, 3, 0, -2), 2u);
    EXPECT_EQ((eq.cached_key() == ZoneEqualiser::Key {2047, 3, 0, -2}), true);
    EXPECT_EQ(run(2047, 3, 0, -2), 2u);
    EXPECT_EQ(run(2047, 3, 1, -2), 3u);
    EXPECT_EQ(run(2047, 3, 1, -2), 3u);
    EXPECT_EQ(run(2048, 3, 1, -2), 4u);
    EXPECT_EQ((eq.cached_key() == ZoneEqualiser::Key {2048, 3, 1, -2}), true);
}

TEST(ZoneEqualiser, TwoPushingThreadsNeverUseAnotherKeysCurve)
{
    // Each thread has its own gains and block length, so every block forces a rebuild while
    // the other thread works; any block filtered with the other thread's curve differs from
    // the single-threaded reference.
    struct Job
    {
        std::size_t frames;
        double bass, mid, treble;
        std::vector<float> input, expected;
    };
    Job jobs[2] = {
        {2048, 12.0, 0.0, -6.0, {}, {}},
        {2047, -6.0, 9.0, 3.0, {}, {}},
    };
    for (Job &job : jobs) {
        job.input = sine_block(job.frames, 180.0, 0.2, 0.15);
        job.expected = job.input;
        ZoneEqualiser reference;
        reference.apply(job.expected.data(), job.frames, job.bass, job.mid, job.treble);
    }

    ZoneEqualiser shared;
    std::atomic<int> mismatches {0};
    auto pusher = [&](const Job &job) {
        std::vector<float> block;
        for (int round = 0; round < 300; ++round) {
            block = job.input;
            shared.apply(block.data(), job.frames, job.bass, job.mid, job.treble);
            if (block != job.expected)
                ++mismatches;
        }
    };
    std::thread a(pusher, std::cref(jobs[0]));
    std::thread b(pusher, std::cref(jobs[1]));
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    // The cached entry still matches its key afterwards.
    for (const Job &job : jobs) {
        auto block = job.input;
        shared.apply(block.data(), job.frames, job.bass, job.mid, job.treble);
        EXPECT_EQ(block, job.expected);
        EXPECT_EQ(shared.cached_key().n, int(job.frames));
    }
}
