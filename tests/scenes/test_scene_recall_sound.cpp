// A scene recall on a real sound server: a steady 997 Hz sine through the cable while scenes
// that change a zone's volume and limit and mute another zone are recalled again and again.
// What the zones' devices play must change level without a click (the gains glide). A third
// zone that no scene touches plays the same tone: how often the machine's own stalls click a
// zone in the same take.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "scenes/scene_manager.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// One take: what zone 0 (volume changes), zone 1 (mutes) and the steady zone played.
struct Take
{
    std::vector<float> zone0, zone1;
    Continuity steady;
};

// The tone's amplitude per 50 ms window.
std::vector<double> levels(const std::vector<float> &mono)
{
    std::vector<double> out;
    for (std::size_t at = 0; at + WINDOW <= mono.size(); at += WINDOW)
        out.push_back(goertzel_amplitude(
            std::vector<float>(mono.begin() + long(at), mono.begin() + long(at + WINDOW)), RATE,
            TONE_HZ));
    return out;
}

// The sample positions where the level settles into another class: `level_class` gives a window
// its class, or -1 for neither (a window cut by a dropout); a class counts once it holds for
// `min_run` windows. The first and last 300 ms of the tone (the test player's own start and
// stop) are left out.
std::vector<std::size_t> edges(const std::vector<double> &level,
                               const std::function<int(double)> &level_class, int min_run)
{
    std::size_t first = 0, last = level.size();
    while (first < level.size() && level[first] < TONE_AMP * 0.1)
        ++first;
    while (last > first && level[last - 1] < TONE_AMP * 0.1)
        --last;
    std::vector<std::size_t> out;
    int settled = -1, candidate = -1, run = 0;
    std::size_t run_start = 0;
    for (std::size_t w = first + 6; w + 6 < last; ++w) {
        const int c = level_class(level[w]);
        if (c < 0)
            continue;
        if (c != candidate) {
            candidate = c;
            run = 0;
            run_start = w;
        }
        if (++run == min_run && candidate != settled) {
            if (settled >= 0)
                out.push_back(run_start * WINDOW);
            settled = candidate;
        }
    }
    return out;
}

// How many of `at` have a click within 40 ms (the window's own uncertainty and the ramp).
int clicked(const std::vector<std::size_t> &at, const std::vector<std::size_t> &clicks)
{
    constexpr std::size_t NEAR = RATE / 25;
    int count = 0;
    for (const std::size_t edge : at)
        count += std::any_of(clicks.begin(), clicks.end(),
                             [&](std::size_t c) { return c + NEAR >= edge && c <= edge + NEAR; });
    return count;
}

class SceneRecallSound : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!_server.running())
            GTEST_SKIP() << "no private PulseAudio server: " << _server.error().toStdString();
        _server.add_cable(RATE);
        _server.add_null_sink(QStringLiteral("z0"), QStringLiteral("Bar Speakers"));
        _server.add_null_sink(QStringLiteral("z1"), QStringLiteral("Terrace Speakers"));
        _server.add_null_sink(QStringLiteral("z2"), QStringLiteral("Lounge Speakers"));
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
        EXPECT_TRUE(wait_zones_ready({&engine.zone(0), &engine.zone(1), &engine.zone(2)}));

        SourceRecorder steady(_server, QStringLiteral("z2.monitor"));
        SourceRecorder z0(_server, QStringLiteral("z0.monitor"));
        SourceRecorder z1(_server, QStringLiteral("z1.monitor"));
        EXPECT_TRUE(steady.started() && z0.started() && z1.started());
        SinkPlayer player(_server, QStringLiteral("cable"),
                          two_tone(seconds, RATE, TONE_HZ, TONE_HZ, TONE_AMP));
        const auto end = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(int(seconds * 1000) - 500);
        for (bool night = true; std::chrono::steady_clock::now() < end; night = !night) {
            std::this_thread::sleep_for(450ms);
            scenes.recall(night ? NIGHT.name : DAY.name, QStringLiteral("test"));
        }
        EXPECT_TRUE(player.wait(30000));
        // Zone 1 may end muted; the steady zone and zone 0 play to the tone's end.
        EXPECT_TRUE(wait_played_out({&steady, &z0}));
        Take t {channel_of(z0.stop(), 0), channel_of(z1.stop(), 0),
                continuity_check(channel_of(steady.stop(), 0), RATE)};
        engine.stop();
        return t;
    }

    PulseServer _server;
};

TEST_F(SceneRecallSound, RecallsChangeLevelAndMuteWithoutAClick)
{
    const auto zone0_class = [](double v) {
        return v > TONE_AMP * 0.65 ? 1 : v > TONE_AMP * 0.15 && v < TONE_AMP * 0.45 ? 0 : -1;
    };
    const auto zone1_class = [](double v) {
        return v > TONE_AMP * 0.5 ? 1 : v < TONE_AMP * 0.05 ? 0 : -1;
    };
    // A stall of this machine clicks a stream now and then, anywhere; a fault of the recall
    // would click at every change it makes. So at most half of the level changes and mute
    // edges may show a click, and one more for each glitch of the steady zone recorded in the
    // same take (each may have fallen on an edge).
    const Take t = take(6.0);
    const Continuity zone0 = continuity_check(t.zone0, RATE);
    const Continuity zone1 = continuity_check(t.zone1, RATE);
    const std::vector<std::size_t> volume_edges = edges(levels(t.zone0), zone0_class, 3);
    const std::vector<std::size_t> mute_edges = edges(levels(t.zone1), zone1_class, 4);
    const int volume_clicked = clicked(volume_edges, zone0.click_at);
    const int mute_clicked = clicked(mute_edges, zone1.click_at);
    const int machine = glitch_allowance(t.steady, 0);
    std::printf("[  FIGURE  ] scene recalls every 450 ms: zone 0 %d of %zu volume changes with a "
                "click (max residual %.4f), zone 1 %d of %zu mute edges with a click; clicks in "
                "sound: zone 0 %d, zone 1 %d; the steady zone: %d clicks, %d dropouts\n",
                volume_clicked, volume_edges.size(), zone0.max_residual, mute_clicked,
                mute_edges.size(), zone0.clicks_in_sound, zone1.clicks_in_sound, t.steady.clicks,
                t.steady.dropouts);
    // The recalls were heard: zone 0 changed level and zone 1 went silent and back, each about
    // a dozen times in the 5 s.
    EXPECT_GE(volume_edges.size(), 6u);
    EXPECT_GE(mute_edges.size(), 6u);
    EXPECT_LE(2 * volume_clicked, int(volume_edges.size()) + 2 * machine);
    EXPECT_LE(2 * mute_clicked, int(mute_edges.size()) + 2 * machine);
}

} // namespace
