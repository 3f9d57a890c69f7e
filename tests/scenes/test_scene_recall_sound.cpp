// A scene recall on a real sound server: a steady 997 Hz sine through the cable while scenes
// that change a zone's volume and limit and mute another zone are recalled again and again.
// What the zones' devices play must change level without a click (the gains glide). A third
// zone that no scene touches plays the same tone on the same path: the reference for what the
// machine's own stalls do to a zone in the same take.
#include "audio/audio_engine.h"
#include "audio/pulse_endpoint_layer.h"
#include "scenes/scene_manager.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr double TONE_HZ = 997.0;
constexpr float TONE_AMP = 0.4f;
constexpr std::size_t WINDOW = RATE / 20; // 50 ms

// Day: both zones loud. Night: zone 0 down to 0.3 under a 0.5 limit, zone 1 muted.
const Scene DAY {QStringLiteral("Day"), {{0, 0.9f, false, 1.0f}, {1, 0.9f, false, 1.0f}}, {}};
const Scene NIGHT {QStringLiteral("Night"), {{0, 0.3f, false, 0.5f}, {1, 0.9f, true, 1.0f}}, {}};

struct Take
{
    Continuity reference, zone0, zone1;
    std::vector<float> zone0_left;
};

// Clicks a zone may have: one more than the steady zone had in the same take.
int allowed(const Take &t)
{
    return t.reference.clicks_in_sound + 1;
}

class SceneRecallSound : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_server.running())
            GTEST_SKIP() << "no private PulseAudio server: " << m_server.error().toStdString();
        m_server.add_cable(RATE);
        m_server.add_null_sink(QStringLiteral("z0"), QStringLiteral("Bar Speakers"));
        m_server.add_null_sink(QStringLiteral("z1"), QStringLiteral("Terrace Speakers"));
        m_server.add_null_sink(QStringLiteral("z2"), QStringLiteral("Lounge Speakers"));
    }

    // Plays the tone for `seconds` while Day and Night are recalled in turn every 450 ms.
    Take take(double seconds)
    {
        AudioEngine engine(std::make_shared<PulseEndpointLayer>());
        engine.zone(0).load_device_id(QStringLiteral("z0"));
        engine.zone(1).load_device_id(QStringLiteral("z1"));
        engine.zone(2).load_device_id(QStringLiteral("z2"));
        SceneManager scenes(engine);
        scenes.load({DAY, NIGHT}, {});
        scenes.recall(DAY.name, QStringLiteral("test"));
        engine.start();
        engine.load_loopback_source(QStringLiteral("cable"));
        engine._restart_loopback();
        EXPECT_TRUE(wait_until(
            [&] {
                return engine.zone(0).state() == ZonePlayer::State::Playing
                    && engine.zone(1).state() == ZonePlayer::State::Playing
                    && engine.zone(2).state() == ZonePlayer::State::Playing;
            },
            5s));
        std::this_thread::sleep_for(500ms);

        SourceRecorder steady(m_server, QStringLiteral("z2.monitor"));
        SourceRecorder z0(m_server, QStringLiteral("z0.monitor"));
        SourceRecorder z1(m_server, QStringLiteral("z1.monitor"));
        EXPECT_TRUE(steady.started() && z0.started() && z1.started());
        SinkPlayer player(m_server, QStringLiteral("cable"),
                          two_tone(seconds, RATE, TONE_HZ, TONE_HZ, TONE_AMP));
        const auto end = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(int(seconds * 1000) - 500);
        for (bool night = true; std::chrono::steady_clock::now() < end; night = !night) {
            std::this_thread::sleep_for(450ms);
            scenes.recall(night ? NIGHT.name : DAY.name, QStringLiteral("test"));
        }
        EXPECT_TRUE(player.wait(30000));
        std::this_thread::sleep_for(400ms);
        Take t;
        t.reference = continuity_check(channel_of(steady.stop(), 0), RATE);
        t.zone0_left = channel_of(z0.stop(), 0);
        t.zone0 = continuity_check(t.zone0_left, RATE);
        t.zone1 = continuity_check(channel_of(z1.stop(), 0), RATE);
        engine.stop();
        std::printf("[  FIGURE  ] scene recalls every 450 ms: zone 0 (volume 0.9 <-> 0.3) %d "
                    "clicks in sound, max residual %.4f; zone 1 (mute) %d clicks in sound, %d gap "
                    "windows; the steady zone %d clicks in sound\n",
                    t.zone0.clicks_in_sound, t.zone0.max_residual, t.zone1.clicks_in_sound,
                    t.zone1.gap_windows, t.reference.clicks_in_sound);
        return t;
    }

    PulseServer m_server;
};

// The 10th and 90th percentiles of the tone's amplitude over the 50 ms windows that carry it
// (the recording starts before the tone and ends after it).
std::pair<double, double> low_and_high(const std::vector<float> &mono)
{
    std::vector<double> levels;
    for (std::size_t at = 0; at + WINDOW <= mono.size(); at += WINDOW) {
        const double level = goertzel_amplitude(
            std::vector<float>(mono.begin() + long(at), mono.begin() + long(at + WINDOW)), RATE,
            TONE_HZ);
        if (level > TONE_AMP * 0.1)
            levels.push_back(level);
    }
    if (levels.size() < 10)
        return {0.0, 0.0};
    std::sort(levels.begin(), levels.end());
    return {levels[levels.size() / 10], levels[levels.size() * 9 / 10]};
}

TEST_F(SceneRecallSound, RecallsChangeLevelAndMuteWithoutAClick)
{
    // A stall of this machine glitches every zone's stream now and then; the recalled zones may
    // have one click more than the steady zone in the same take. A fault of the recall would
    // click at every one of its ten-odd recalls, so a second take decides.
    const auto clean = [](const Take &t) {
        return t.zone0.clicks_in_sound <= allowed(t) && t.zone1.clicks_in_sound <= allowed(t);
    };
    Take t = take(6.0);
    if (!clean(t))
        t = take(6.0);
    EXPECT_LE(t.zone0.clicks_in_sound, allowed(t));
    EXPECT_LE(t.zone1.clicks_in_sound, allowed(t));

    // The recalls were heard: zone 0 played at both levels (0.9 and 0.3 of the tone), zone 1
    // went silent while muted.
    const auto [low, high] = low_and_high(t.zone0_left);
    EXPECT_NEAR(high, TONE_AMP * 0.9, 0.05);
    EXPECT_NEAR(low, TONE_AMP * 0.3, 0.05);
    EXPECT_GT(t.zone1.gap_windows, 20);
}

} // namespace
