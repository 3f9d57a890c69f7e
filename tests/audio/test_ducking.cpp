// Ducking without a sound server: the detector's decisions, the output's duck glide, and which
// zones an AUX input's blocks ask to dip.
#include "audio/dsp/duck_detector.h"
#include "audio/engine/mic_channel.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int RATE = 48000;
constexpr std::size_t BLOCK = 2048;

// `seconds` of a 1 kHz sine (or white noise) whose RMS is `db` dBFS, interleaved stereo.
std::vector<float> signal(double db, double seconds, bool noise = false)
{
    const std::size_t frames = std::size_t(seconds * RATE);
    const double rms = std::pow(10.0, db / 20.0);
    std::vector<float> out(frames * 2);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (std::size_t i = 0; i < frames; ++i) {
        // A sine's RMS is its amplitude / sqrt(2); uniform noise's is its amplitude / sqrt(3).
        const double v = noise
            ? uniform(random) * rms * std::sqrt(3.0)
            : std::sin(2 * std::numbers::pi * 1000.0 * double(i) / RATE) * rms * std::sqrt(2.0);
        out[2 * i] = out[2 * i + 1] = float(v);
    }
    return out;
}

// Feeds `in` block by block; returns the detector's state after the last block.
bool feed(DuckDetector &d, const std::vector<float> &in)
{
    for (std::size_t at = 0; at < in.size() / 2; at += BLOCK)
        d.process(in.data() + 2 * at, std::min(BLOCK, in.size() / 2 - at));
    return d.active();
}

struct Step
{
    double db;
    double seconds;
    bool noise;
    bool active_after;
};

struct DetectorCase
{
    const char *what;
    std::vector<Step> steps;
};

void PrintTo(const DetectorCase &c, std::ostream *os)
{
    *os << c.what;
}

class Detector : public ::testing::TestWithParam<DetectorCase>
{
};

TEST_P(Detector, DecidesByLevelHysteresisAndHold)
{
    DuckDetector d(RATE);
    int n = 0;
    for (const Step &s : GetParam().steps)
        EXPECT_EQ(feed(d, signal(s.db, s.seconds, s.noise)), s.active_after) << "step " << n++;
}

const DetectorCase DETECTOR_CASES[] = {
    {"breath-level noise never triggers", {{-50, 2.0, true, false}}},
    {"room noise just under the threshold never triggers", {{-42, 2.0, true, false}}},
    {"a spoken-level burst triggers within a block", {{-20, 0.05, false, true}}},
    {"silence triggers nothing", {{-200, 1.0, false, false}}},
    {"between the two thresholds does not start ducking", {{-43, 1.0, false, false}}},
    {"between the two thresholds keeps ducking (hysteresis)",
     {{-25, 0.2, false, true}, {-43, 2.0, false, true}}},
    {"held 500 ms after the voice stops, then released",
     {{-25, 0.2, false, true}, {-60, 0.4, true, true}, {-60, 0.2, true, false}}},
    {"a pause shorter than the hold does not release",
     {{-25, 0.2, false, true},
      {-80, 0.3, false, true},
      {-25, 0.1, false, true},
      {-80, 0.45, false, true}}},
};

INSTANTIATE_TEST_SUITE_P(Table, Detector, ::testing::ValuesIn(DETECTOR_CASES));

// The output glides into the dip from the first frames it gives after the zone asks (not a
// whole common delay later), over 50 ms at the device's own rate, and back over 1 s, in a
// straight line in dB and without a step.
TEST(DuckGlide, TheOutputDipsWhatItPlaysNextAndComesBackSmoothly)
{
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto ring = std::make_shared<ZoneRing>(ZonePlayer::QUEUE_BLOCKS, ZonePlayer::QUEUE_FRAMES);
        ClockFollower follower(ring, rate, OutputTiming::zone());
        const std::vector<float> piece(2 * CAPTURE_PIECE, 0.5f);
        const float depth = std::pow(10.0f, -15.0f / 20.0f);
        std::int64_t pushed = 0; // frames
        double level = 0.0; // seconds of sound in the device
        std::vector<float> out(2 * std::size_t(rate)), left;
        std::size_t dip_at = 0, back_at = 0;
        for (int ms = 1; ms <= 4000; ++ms) {
            const double t = ms / 1000.0;
            level = std::max(0.0, level - 0.001);
            while (double(pushed + CAPTURE_PIECE) / SAMPLE_RATE <= t) {
                pushed += CAPTURE_PIECE;
                ring->try_push(piece.data(), CAPTURE_PIECE,
                               std::int64_t(double(pushed) / SAMPLE_RATE * 1e9));
            }
            if (ms == 1500) {
                ring->set_duck(depth);
                dip_at = left.size();
            } else if (ms == 2000) {
                ring->set_duck(1.0f);
                back_at = left.size();
            }
            // A device of 40 ms that asks in 10 ms requests.
            const auto missing = std::size_t(std::lround((0.040 - level) * rate));
            if (missing < std::size_t(0.010 * rate) && level > 0.0)
                continue;
            const std::size_t given
                = follower.fill(out.data(), missing, level, std::int64_t(t * 1e9));
            level += double(given) / rate;
            for (std::size_t i = 0; i < given; ++i)
                left.push_back(out[2 * i]);
        }
        const DuckGain glide(rate);
        ASSERT_GT(left.size(), back_at + glide.release_frames());
        const float music = left[dip_at - 1];
        ASSERT_NEAR(music, 0.5f, 0.01f);
        EXPECT_LT(left[dip_at], music) << "the dip starts with the next frame played";
        EXPECT_NEAR(left[dip_at + glide.attack_frames() - 1], music * depth, 1e-4f);
        EXPECT_NEAR(left[back_at - 1], music * depth, 1e-4f);
        EXPECT_NEAR(left[back_at + glide.release_frames() - 1], music, 1e-4f);
        EXPECT_NEAR(left.back(), music, 1e-4f);
        // Halfway through the release the music is halfway in dB, not in amplitude.
        const float half = left[back_at + glide.release_frames() / 2];
        EXPECT_NEAR(20.0f * std::log10(half / music), -7.5f, 0.1f);
        // No step: neighbouring frames differ by a hair (a 15 dB dip over 50 ms).
        for (std::size_t i = dip_at; i < left.size(); ++i)
            ASSERT_LT(std::abs(left[i] - left[i - 1]), music * 0.001f) << "frame " << i;
    }
}

// Which zones a loud AUX block asks to dip: routed ones while ducking is on; never while muted.
TEST(DuckRequests, OnlyRoutedZonesWhileOnAndUnmuted)
{
    std::vector<std::unique_ptr<ZonePlayer>> zones;
    std::vector<ZonePlayer *> list;
    for (int z = 0; z < 4; ++z) {
        zones.push_back(std::make_unique<ZonePlayer>(z));
        list.push_back(zones.back().get());
    }
    MicChannel channel(0);
    channel.set_zones(list);
    channel.volume = 1.0f;
    channel.duck_db = -12.0f;
    channel.set_zone(0, true, QStringLiteral("a"));
    channel.set_zone(2, true, QStringLiteral("b"));
    const std::vector<float> voice = signal(-20, double(BLOCK) / RATE);
    const float dip = std::pow(10.0f, -12.0f / 20.0f);
    auto requests = [&] {
        std::vector<float> r;
        for (ZonePlayer *z : list)
            r.push_back(z->duck_request());
        return r;
    };

    channel.push(voice.data(), BLOCK);
    EXPECT_EQ(requests(), std::vector<float>(4, 1.0f)) << "ducking off";
    EXPECT_FALSE(channel.ducking());

    channel.duck = true;
    channel.push(voice.data(), BLOCK);
    EXPECT_EQ(requests(), (std::vector<float> {dip, 1.0f, dip, 1.0f}));
    EXPECT_TRUE(channel.ducking());

    // A second input asks for less: each zone follows the deeper request.
    list[0]->request_duck(1, 0.5f);
    EXPECT_FLOAT_EQ(list[0]->duck_request(), std::min(dip, 0.5f));
    list[0]->request_duck(1, 1.0f);

    channel.muted = true;
    for (int b = 0; b < 2; ++b)
        channel.push(voice.data(), BLOCK);
    EXPECT_EQ(requests(), std::vector<float>(4, 1.0f)) << "muted";
    EXPECT_FALSE(channel.ducking());

    channel.muted = false;
    channel.push(voice.data(), BLOCK);
    channel.set_zone(0, false, {});
    channel.push(voice.data(), BLOCK);
    EXPECT_EQ(requests(), (std::vector<float> {1.0f, 1.0f, dip, 1.0f})) << "zone 0 unrouted";

    channel.release_duck();
    EXPECT_EQ(requests(), std::vector<float>(4, 1.0f)) << "capture ended";
    channel.stop_all();
}

} // namespace
