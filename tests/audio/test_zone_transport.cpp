// The transport between the capture side and an output: the ring and the clock follower, driven
// with simulated time (a device whose clock runs off by some ppm) so hours of drift fit in a
// second of test.
#include "audio/engine/zone_player.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/spectrum_snapshot.h"
#include "audio/transport/zone_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

TEST(ZoneRing, KeepsOrderAcrossTheWrapAndRefusesWholeBlocks)
{
    ZoneRing ring(4, 9);
    std::vector<float> block(2 * 4);
    float next = 0.0f;
    // Blocks of 4 and 2 frames into 9: every push and pop crosses the end sooner or later.
    for (int round = 0; round < 20; ++round) {
        for (float &v : block)
            v = next++;
        ASSERT_TRUE(ring.try_push(block.data(), 4, round));
        ASSERT_TRUE(ring.try_push(block.data() + 4, 2, round)) << "6 of 9 frames";
        EXPECT_FALSE(ring.try_push(block.data(), 4, round)) << "10 would not fit: dropped whole";
        EXPECT_EQ(ring.frames_available(), 6u);
        EXPECT_EQ(ring.size(), 2u);
        AudioBlock out;
        ASSERT_EQ(ring.try_pop(out), ZoneRing::Pop::Block);
        EXPECT_EQ(out, block) << round;
        ASSERT_EQ(ring.try_pop(out), ZoneRing::Pop::Block);
        EXPECT_EQ(out, AudioBlock(block.begin() + 4, block.end())) << round;
        EXPECT_EQ(ring.try_pop(out), ZoneRing::Pop::Empty);
    }
    // The marks bound the blocks as well as the frames.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ring.try_push(block.data(), 1, i));
    EXPECT_FALSE(ring.try_push(block.data(), 1, 4));
}

TEST(SpectrumSnapshot, TheReaderTakesWholeSpectraInOrderWhileTwoWritersPublish)
{
    // Each spectrum is one value in all 80 bands, rising per writer (the second writes negative
    // values): a take that mixes two spectra, or goes back in time, shows.
    SpectrumSnapshot snapshot;
    constexpr int COUNT = 20000;
    std::atomic<int> writers_done {0};
    const auto writer = [&](float sign) {
        SpectrumSnapshot::Bands bands {};
        for (int k = 1; k <= COUNT; ++k) {
            bands.fill(sign * float(k));
            snapshot.publish(bands.data(), bands.size());
        }
        ++writers_done;
    };
    std::thread one(writer, 1.0f), two(writer, -1.0f);
    float last_up = 0.0f, last_down = 0.0f;
    int takes = 0, torn = 0, backwards = 0;
    SpectrumSnapshot::Bands got {};
    const auto take = [&] {
        if (!snapshot.take(got))
            return;
        ++takes;
        if (std::any_of(got.begin(), got.end(), [&](float v) { return v != got[0]; }))
            ++torn;
        float &last = got[0] > 0.0f ? last_up : last_down;
        if (std::fabs(got[0]) <= std::fabs(last))
            ++backwards;
        last = got[0];
    };
    while (writers_done.load() < 2)
        take();
    one.join();
    two.join();
    take();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(takes, 0);
    EXPECT_FALSE(snapshot.take(got)) << "nothing new after the last take";
    // A shorter spectrum fills the bands it lacks with 0.
    const float three[] = {0.5f, 0.25f, 0.125f};
    snapshot.publish(three, 3);
    ASSERT_TRUE(snapshot.take(got));
    EXPECT_EQ(got[2], 0.125f);
    EXPECT_EQ(got[3], 0.0f);
    EXPECT_EQ(got[79], 0.0f);
}

TEST(ZoneRing, StampsGiveEachFrameItsCaptureTime)
{
    ZoneRing ring(4, 100);
    std::vector<float> block(2 * 48, 0.0f);
    // 48 frames = 1 ms at 48000 Hz, pushed at 10 ms and 11 ms.
    ring.try_push(block.data(), 48, 10'000'000);
    ring.try_push(block.data(), 48, 11'000'000);
    double ns = 0.0;
    ASSERT_TRUE(ring.read_stamp(0.0, ns));
    EXPECT_NEAR(ns, 9'000'000, 1);
    ring.advance(60);
    ASSERT_TRUE(ring.read_stamp(0.0, ns));
    EXPECT_NEAR(ns, 10'250'000, 1) << "12 frames into the second block";
    ASSERT_TRUE(ring.read_stamp(24.0, ns));
    EXPECT_NEAR(ns, 9'750'000, 1) << "24 frames back";
    ring.advance(36);
    EXPECT_FALSE(ring.read_stamp(0.0, ns));
}

namespace {

// A capture side pushing 2048-frame blocks (or `block`) at 48000 Hz of the system clock, and a
// device taking 4 ms requests at `rate` of its own clock, `ppm` off. With `reach` set the device
// is a long-buffered one like a pipe: requests of random size, each reported latency being the
// reach less the request (plus report noise), and now and then a stall after which the device
// asks for everything it drained at once. Left channel: each frame's capture time in seconds
// modulo 1 (a ramp survives resampling; kept small so the filter's rounding stays far below a
// millisecond); right: a 997 Hz sine.
struct Simulation
{
    Simulation(int rate_, double ppm_) : rate(rate_), ppm(ppm_) { }
    // A zone's: the cable's pieces and the zone's own timing.
    Simulation(int rate_, double ppm_, int block_, const OutputTiming &timing)
        : rate(rate_)
        , ppm(ppm_)
        , target(timing.target_s)
        , block(block_)
        , follower(ring, rate, timing)
    { }

    int rate;
    double ppm;
    double target = 0.075;
    int block = 2048; // frames
    double latency = 0.012;
    double reach = 0.0; // seconds; 0: a plain device with the fixed latency above
    double stall_every = 7.0, stall_s = 0.06; // long-buffered device only
    // A buffer that fills up after the start (a network speaker's): the reach is this much
    // longer at first and settles with this time constant.
    double reach_excess = 0.0, reach_settle_s = 8.0;
    // A plain device whose latency grows (or shrinks) by this much, evenly from `grow_from_s`
    // for `grow_for_s` of its clock, reported as it is (a stream the server settles after it
    // opened).
    double latency_growth = 0.0, grow_from_s = 0.3, grow_for_s = 3.0;
    // Capture stamps that wobble by this much either way over `wobble_period_s` (the stream
    // layer's capture blocks reach the ring on a 20 ms tick, so the earliest arrivals the
    // stamps follow wander by several milliseconds over a second or two).
    double stamp_wobble_s = 0.0, wobble_period_s = 2.5;
    std::mt19937 random {7};
    std::int64_t pushed = 0; // frames
    // As a zone's, whose size bounds the longest reach the follower can serve.
    std::shared_ptr<ZoneRing> ring
        = std::make_shared<ZoneRing>(ZonePlayer::QUEUE_BLOCKS, ZonePlayer::QUEUE_FRAMES);
    ClockFollower follower {ring, rate, OutputTiming {target, 2048.0 / 48000, 0.016}};
    std::vector<double> delays; // per request, of its first frame, once settled
    std::vector<float> right; // everything played, right channel
    bool settled = false;
    double device_time = 0.0; // seconds of the device's clock

    void push_until(double t)
    {
        while ((pushed + block) / 48000.0 <= t) {
            std::vector<float> piece(2 * std::size_t(block));
            for (int i = 0; i < block; ++i) {
                const double n = double(pushed + i);
                piece[2 * i] = float(std::fmod(n / 48000.0, 1.0));
                piece[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 997 * n / 48000.0));
            }
            pushed += block;
            const double wobble = stamp_wobble_s
                * std::sin(2 * std::numbers::pi * double(pushed) / 48000.0 / wobble_period_s);
            ring->try_push(piece.data(), std::size_t(block),
                           std::int64_t((double(pushed) / 48000.0 + wobble) * 1e9));
        }
    }

    void run(double seconds)
    {
        std::vector<float> out(2 * rate);
        const double until = device_time + seconds;
        double next_stall = device_time + stall_every;
        while (device_time < until) {
            // Each request is what the device drained since the one before; its first frame
            // plays once everything still buffered ahead of it has.
            double request_s = 0.004;
            double playing_in = latency
                + latency_growth * std::clamp((device_time - grow_from_s) / grow_for_s, 0.0, 1.0);
            double reported = playing_in;
            if (reach > 0.0) {
                request_s = std::uniform_int_distribution<int>(192, 1024)(random) / 48000.0;
                if (device_time >= next_stall) {
                    request_s += stall_s;
                    next_stall += stall_every;
                }
            }
            const std::size_t request = std::size_t(std::lround(rate * request_s));
            device_time += double(request) / rate;
            if (reach > 0.0) {
                playing_in = reach + reach_excess * std::exp(-device_time / reach_settle_s)
                    - double(request) / rate;
                reported
                    = playing_in + std::uniform_real_distribution<double>(-0.003, 0.003)(random);
            }
            const double now = device_time / (1.0 + ppm / 1e6);
            push_until(now);
            follower.fill(out.data(), request, reported, std::int64_t(now * 1e9));
            // The capture time nearest the expected one, away from the ramp's wrap.
            const double heard = now + playing_in;
            const double expected = std::fmod(heard - follower.target_s(), 1.0);
            if (settled && expected > 0.01 && expected < 0.99)
                delays.push_back(heard
                                 - (std::round(heard - follower.target_s() - out[0]) + out[0]));
            for (std::size_t i = 0; i < request; ++i)
                right.push_back(out[2 * i + 1]);
        }
    }
};

// Largest residual of the sine's two-sample predictor over `x`, relative to its amplitude.
double worst_step(const std::vector<float> &x, double freq, int rate)
{
    const double c = 2 * std::cos(2 * std::numbers::pi * freq / rate);
    double worst = 0.0;
    for (std::size_t n = 2; n < x.size(); ++n)
        worst = std::max(worst, std::fabs(x[n] - c * x[n - 1] + x[n - 2]));
    return worst / 0.5;
}

} // namespace

TEST(ClockFollower, HoldsTheTargetDelayOnADriftingDeviceWithoutASingleStep)
{
    struct Case
    {
        int rate;
        double ppm;
        double reach; // 0: a plain device
    };
    // 10 ppm: a device near the nominal rate, whose correction keeps passing through none.
    const Case cases[] = {{48000, 0.0, 0.0},     {48000, 10.0, 0.0},     {48000, 2000.0, 0.0},
                          {48000, -2000.0, 0.0}, {44100, 2000.0, 0.0},   {44100, -2000.0, 0.0},
                          {48000, 2000.0, 0.23}, {48000, -2000.0, 0.23}, {44100, -2000.0, 0.23}};
    for (const auto &[rate, ppm, reach] : cases) {
        Simulation sim(rate, ppm);
        sim.reach = reach;
        sim.run(90.0); // converge
        sim.settled = true;
        sim.right.clear();
        sim.run(120.0);
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << ppm << " ppm, reach " << reach);
        EXPECT_EQ(sim.follower.jumps(), 1u) << "one landing at the start, then only steering";
        EXPECT_EQ(sim.follower.starved_frames(), 0u);
        // A plain device plays at the common target; a long-buffered one beyond its reach.
        if (reach == 0.0)
            EXPECT_NEAR(sim.follower.target_s(), sim.target, 1e-9);
        else
            EXPECT_GT(sim.follower.target_s(), reach + 0.05);
        double lo = 1.0, hi = -1.0;
        for (double d : sim.delays) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        EXPECT_NEAR(lo, sim.follower.target_s(), 0.002);
        EXPECT_NEAR(hi, sim.follower.target_s(), 0.002);
        // Slow device: input is taken faster, by its offset.
        EXPECT_NEAR(sim.follower.ratio_ppm(), -ppm, 150.0);
        // One dropped or repeated frame on this sine is a step of about 12 % of it; a clean
        // resampler stays far below 5 %.
        EXPECT_LT(worst_step(sim.right, 997.0 / (1.0 + ppm / 1e6), rate), 0.05);
    }
}

TEST(ClockFollower, ALongBufferThatSettlesAfterTheStartIsFollowedDownWithinNinetySeconds)
{
    // A network speaker's latency starts 50 ms long and settles over half a minute; the zone's
    // delay must come down with it soon (at 60 s it is still about 5 ms above), or a nearby
    // zone set to play in step with it is out of step for minutes after every start.
    Simulation settling(48000, 0.0);
    settling.reach = 0.2;
    settling.reach_excess = 0.05;
    Simulation steady(48000, 0.0);
    steady.reach = 0.2;
    settling.run(90.0);
    steady.run(90.0);
    EXPECT_NEAR(settling.follower.target_s(), steady.follower.target_s(), 0.002);
    EXPECT_EQ(settling.follower.jumps(), 1u) << "it steers down, it does not jump";
    EXPECT_EQ(settling.follower.starved_frames(), 0u);
}

TEST(ClockFollower, ALatencyThatGrowsForSecondsAfterTheStartIsGlidedAfterNotJumpedTo)
{
    // After a restart, PipeWire's pulse server grew a zone stream's latency from 14 to 48 ms
    // over its first 3 s; the follower, steering at its full 0.3 %, fell 15 ms behind and
    // jumped, skipping 16 ms of sound. It must glide instead (some 25 ms late for a few
    // seconds, then a few ms early while the steering settles), and be on target again.
    //
    // The last rows: the stream layer's zone on a speaker 2000 ppm slow or fast. 3 s after the
    // landing a player starts on the cable and the capture's blocks come 25-35 ms sooner, so the
    // delay is that much too long at once (here the latency steps by 30 ms: the same step of the
    // error), and the stamps wobble by several milliseconds from then on (the low-passed error
    // by up to 4-5 ms there). The glide runs at the full 0.3 %, of which the slow device takes
    // 0.2 %: some 25 s. It ended once the error was just within the jump, the correction still
    // at its limit, and the wobble carried it back over the jump a moment later: a jump, 15 ms
    // of sound skipped (a click 22-30 s into 7 of 8 real runs). It must glide on until the
    // delay is back on target.
    struct Case
    {
        double from_s, growth_s, over_s;
        double ppm = 0.0, grow_from_s = 0.3, wobble_s = 0.0, run_s = 40.0, within_s = 0.002;
    };
    for (const Case c :
         {Case {0.014, 0.034, 3.0}, Case {0.014, 0.030, 1.5}, Case {0.048, -0.030, 2.0},
          Case {0.014, 0.030, 0.05, -2000.0, 3.0, 0.006, 80.0, 0.004},
          Case {0.014, 0.030, 0.05, 2000.0, 3.0, 0.006, 80.0, 0.004}}) {
        SCOPED_TRACE(testing::Message()
                     << c.from_s * 1e3 << " ms, " << c.growth_s * 1e3 << " ms more over "
                     << c.over_s << " s from " << c.grow_from_s << " s, " << c.ppm << " ppm");
        Simulation sim(48000, c.ppm, CAPTURE_PIECE, OutputTiming::zone());
        sim.latency = c.from_s;
        sim.latency_growth = c.growth_s;
        sim.grow_from_s = c.grow_from_s;
        sim.grow_for_s = c.over_s;
        sim.stamp_wobble_s = c.wobble_s;
        sim.run(0.25); // the landing
        sim.right.clear();
        sim.run(c.run_s);
        sim.settled = true;
        sim.run(10.0);
        EXPECT_EQ(sim.follower.jumps(), 1u) << "one landing, then only steering";
        EXPECT_EQ(sim.follower.starved_frames(), 0u);
        EXPECT_LT(worst_step(sim.right, 997.0 / (1.0 + c.ppm / 1e6), 48000), 0.05)
            << "no frame skipped or repeated";
        const auto [lo, hi] = std::minmax_element(sim.delays.begin(), sim.delays.end());
        EXPECT_NEAR(*lo, sim.target, c.within_s) << "back on target";
        EXPECT_NEAR(*hi, sim.target, c.within_s);
    }
}

TEST(ClockFollower, AFrameCapturedLateIsWrittenLateWhileTheDeviceStillPlays)
{
    // The capture side stalls (a busy machine). Frames the device asks for 40 ms ahead are
    // missing after 21 ms of it; while the device still plays what it holds, the follower
    // writes them when they come, with no step and no silence (it used to play silence at
    // once). A stall longer than the common delay itself is a gap, and the sound lands again.
    struct Case
    {
        double stall_s;
        bool clean;
    };
    for (const Case c : {Case {0.030, true}, Case {0.040, true}, Case {0.090, false}}) {
        SCOPED_TRACE(testing::Message() << "stall " << c.stall_s);
        constexpr int RATE = 48000;
        constexpr double STALL_FROM = 3.0, PIPELINE_S = 0.008, BUFFER_S = 0.040;
        const double STALL_S = c.stall_s;
        auto ring = std::make_shared<ZoneRing>(ZonePlayer::QUEUE_BLOCKS, ZonePlayer::QUEUE_FRAMES);
        ClockFollower follower(ring, RATE, OutputTiming::zone());
        std::int64_t pushed = 0; // frames
        double level = 0.0; // seconds of sound in the device
        int underruns = 0;
        std::vector<float> played, out(2 * RATE);
        for (int ms = 1; ms <= 6000; ++ms) {
            const double t = ms / 1000.0;
            level -= 0.001;
            if (level < 0.0) {
                underruns += played.empty() ? 0 : 1;
                level = 0.0;
            }
            // Pieces reach the ring a little after their last frame is captured, none during
            // the stall, and its backlog at once after it.
            const bool stalled = t >= STALL_FROM && t < STALL_FROM + STALL_S;
            while (!stalled && (pushed + 256) / double(RATE) + PIPELINE_S <= t) {
                std::vector<float> piece(2 * 256);
                for (int i = 0; i < 256; ++i)
                    piece[2 * i] = piece[2 * i + 1] = float(
                        0.5 * std::sin(2 * std::numbers::pi * 997 * double(pushed + i) / RATE));
                pushed += 256;
                ring->try_push(piece.data(), 256, std::int64_t(double(pushed) / RATE * 1e9));
            }
            // The stream asks for what it misses once that is 8 ms or more.
            const auto missing = std::size_t(std::lround((BUFFER_S - level) * RATE));
            if (missing < std::size_t(0.008 * RATE) && level > 0.0)
                continue;
            const std::size_t given
                = follower.fill(out.data(), missing, level, std::int64_t(t * 1e9));
            level += double(given) / RATE;
            for (std::size_t i = 0; i < given; ++i)
                played.push_back(out[2 * i]);
        }
        // From the landing on (the first loud sample), every frame played.
        const auto first = std::find_if(played.begin(), played.end(),
                                        [](float v) { return std::fabs(v) > 0.1f; });
        ASSERT_NE(first, played.end());
        const std::vector<float> sound(first + 4800, played.end());
        if (c.clean) {
            EXPECT_EQ(follower.starved_frames(), 0u);
            EXPECT_EQ(underruns, 0);
            EXPECT_EQ(follower.jumps(), 1u);
            EXPECT_LT(worst_step(sound, 997.0, RATE), 0.05);
        } else {
            EXPECT_GT(follower.starved_frames(), 0u);
            EXPECT_EQ(follower.jumps(), 2u) << "it lands again after the gap";
        }
    }
}
