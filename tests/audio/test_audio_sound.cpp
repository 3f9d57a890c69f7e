// Real sound through a private PulseAudio server: the cable's audio reaches the zones' devices
// with each zone's volume, mute and channel mode, on the endpoint path and (with
// VELMORA_STREAM_LAYER=portaudio) on the PortAudio path through ALSA PCMs named like the devices.
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr int RATE = 48000;

// One server for the whole program: the sound layers are probed once per process, so the
// devices and the ALSA names exist before the engine first looks.
class SoundWorld : public ::testing::Environment
{
public:
    static inline PulseServer *server = nullptr;
    static inline int lounge_module = -1;

    void SetUp() override
    {
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable(RATE);
        server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"), 48000);
        server->add_null_sink(QStringLiteral("terrace"), QStringLiteral("Terrace Speakers"), 44100);
        lounge_module = server->add_null_sink(QStringLiteral("lounge"),
                                              QStringLiteral("Lounge Speakers"), 48000);
        server->write_asoundrc(
            {{QStringLiteral("CABLE Output (Test Cable)"), QStringLiteral("cable_out")},
             {QStringLiteral("Bar Speakers"), QStringLiteral("bar")},
             {QStringLiteral("Terrace Speakers"), QStringLiteral("terrace")},
             {QStringLiteral("Lounge Speakers"), QStringLiteral("lounge")}});
    }
    void TearDown() override
    {
        delete server;
        server = nullptr;
    }
};

// The steady middle of a recording: from `skip` seconds after the first sound, `len` seconds.
std::vector<float> steady_part(const std::vector<float> &stereo, long start_frame, double skip,
                               double len)
{
    const std::size_t from = std::size_t(start_frame + long(skip * RATE));
    const std::size_t count = std::size_t(len * RATE);
    std::vector<float> out;
    if (from + count > stereo.size() / 2)
        return out;
    out.assign(stereo.begin() + long(from * 2), stereo.begin() + long((from + count) * 2));
    return out;
}

struct Tones
{
    double left440, right1000, left1000, right440;
};

Tones measure(const std::vector<float> &stereo)
{
    const auto l = channel_of(stereo, 0), r = channel_of(stereo, 1);
    // The upper quartile of 100 ms windows: precise, and robust against glitched windows. A
    // zone may bend its pitch by up to 0.3 % for seconds after a stream starts (on the stream
    // layer its timing moves by 20-30 ms; on PipeWire a stream's latency can grow for seconds,
    // which the follower glides after), enough to move a tone off its 10 Hz bin: each window
    // takes the tone at its loudest within 0.3 %.
    const auto at = [&](const std::vector<float> &mono, double f) {
        return window_amplitude(mono, RATE, f, 0.75, 4800, 0.003);
    };
    return {at(l, 440), at(r, 1000), at(l, 1000), at(r, 440)};
}

class Sound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!SoundWorld::server || !SoundWorld::server->running())
            GTEST_SKIP() << "no private PulseAudio server: "
                         << (SoundWorld::server ? SoundWorld::server->error().toStdString()
                                                : std::string());
        ASSERT_TRUE(PulseEndpointLayer().available());
        if (qgetenv("VELMORA_STREAM_LAYER") == "portaudio")
            ASSERT_TRUE(devices::stream_layer_usable());
        else
            ASSERT_FALSE(devices::stream_layer_usable());
    }
    PulseServer &pulse() { return *SoundWorld::server; }
};

} // namespace

TEST_F(Sound, TwoToneReachesEachZoneWithItsVolumeChannelAndMute)
{
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(0).volume = 0.5f;
    engine.zone(1).load_device_id(QStringLiteral("terrace"));
    engine.zone(1).volume = 1.0f;
    engine.zone(2).load_device_id(QStringLiteral("lounge"));
    engine.zone(2).volume = 1.0f;
    engine.zone(2).set_channel(QStringLiteral("left"));
    // Same device and mode as zone 0: never fed, so bar carries zone 0's volume alone.
    engine.zone(3).load_device_id(QStringLiteral("bar"));
    engine.zone(3).volume = 1.0f;

    std::atomic<int> level_signals {0}, spectra {0};
    std::atomic<float> last_level {0.0f}, loudest {0.0f};
    QObject::connect(&engine, &AudioEngine::level_signal, [&](int idx, float level) {
        ++level_signals;
        if (idx == 0) {
            last_level = level;
            loudest = std::max(loudest.load(), level);
        }
    });
    QObject::connect(&engine, &AudioEngine::spectrum_signal, [&](const QVector<float> &bands) {
        EXPECT_EQ(bands.size(), 80);
        ++spectra;
    });

    engine.start();
    engine.load_loopback_source(QStringLiteral("cable"));
    engine._restart_loopback();
    ASSERT_TRUE(wait_with_events([&] { return level_signals.load() >= 8; }, 10s))
        << "capture delivers blocks";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine.zone(i).state(), ZonePlayer::State::Playing) << i;

    SourceRecorder bar(pulse(), QStringLiteral("bar.monitor"));
    SourceRecorder terrace(pulse(), QStringLiteral("terrace.monitor"));
    SourceRecorder lounge(pulse(), QStringLiteral("lounge.monitor"));
    ASSERT_TRUE(bar.started() && terrace.started() && lounge.started());

    SinkPlayer player(pulse(), QStringLiteral("cable"), two_tone(3.0, RATE, 440, 1000, 0.5f));
    ASSERT_TRUE(player.wait(20000));
    EXPECT_TRUE(wait_played_out({&bar, &terrace, &lounge}));

    const auto bar_rec = bar.stop(), terrace_rec = terrace.stop(), lounge_rec = lounge.stop();
    const long start = first_above(channel_of(bar_rec, 0), 0.05f);
    ASSERT_GE(start, 0) << "the tone reached bar";
    const long t_start = first_above(channel_of(terrace_rec, 0), 0.05f);
    ASSERT_GE(t_start, 0) << "the tone reached terrace (44100 Hz)";
    const long l_start = first_above(channel_of(lounge_rec, 0), 0.05f);
    ASSERT_GE(l_start, 0) << "the tone reached lounge";

    const Tones b = measure(steady_part(bar_rec, start, 0.5, 1.5));
    EXPECT_NEAR(b.left440, 0.25, 0.0125) << "volume 0.5, zone 3 not added";
    EXPECT_NEAR(b.right1000, 0.25, 0.0125);
    EXPECT_LT(b.left1000, 0.005);
    const Tones t = measure(steady_part(terrace_rec, t_start, 0.5, 1.5));
    EXPECT_NEAR(t.left440, 0.5, 0.025);
    EXPECT_NEAR(t.right1000, 0.5, 0.025);
    const Tones l = measure(steady_part(lounge_rec, l_start, 0.5, 1.5));
    EXPECT_NEAR(l.left440, 0.5, 0.025);
    EXPECT_LT(peak(channel_of(steady_part(lounge_rec, l_start, 0.5, 1.5), 1)), 1e-6)
        << "a left zone's right loudspeaker is silent";
    // Nothing was read while the tone played: the first read after it reports the tone's
    // loudest block, the next ones the silence after it.
    loudest = 0.0f;
    EXPECT_TRUE(wait_with_events(
        [&] { return spectra.load() > 0 && loudest.load() > 0.5f && last_level.load() < 0.02f; },
        2s))
        << "spectra " << spectra.load() << ", loudest " << loudest.load() << ", last "
        << last_level.load();

    // Muting zone 1 silences terrace while bar plays on.
    engine.zone(1).muted = true;
    SourceRecorder bar2(pulse(), QStringLiteral("bar.monitor"));
    SourceRecorder terrace2(pulse(), QStringLiteral("terrace.monitor"));
    ASSERT_TRUE(bar2.started() && terrace2.started());
    SinkPlayer player2(pulse(), QStringLiteral("cable"), two_tone(1.5, RATE, 440, 1000, 0.5f));
    ASSERT_TRUE(player2.wait(20000));
    // Terrace, muted, heard the tone's whole way while bar played it out.
    EXPECT_TRUE(wait_played_out({&bar2}));
    const auto bar2_rec = bar2.stop();
    EXPECT_GE(first_above(channel_of(bar2_rec, 0), 0.05f), 0) << "bar plays on";
    EXPECT_LT(peak(channel_of(terrace2.stop(), 0)), 1e-6) << "muted zone plays silence";
    EXPECT_EQ(engine.zone(1).state(), ZonePlayer::State::Playing);

    engine.stop();
}

TEST_F(Sound, UnpluggedZoneDeviceGoesSilentWhileTheOthersPlay)
{
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(0).volume = 1.0f;
    engine.zone(2).load_device_id(QStringLiteral("lounge"));
    // Blocks reach the zones once the capture hands over fresh ones (a stream-layer capture
    // drops the backlog its stream recorded before it opened).
    std::atomic<int> level_signals {0};
    QObject::connect(&engine, &AudioEngine::level_signal, [&](int, float) { ++level_signals; });
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    ASSERT_TRUE(
        wait_until([&] { return engine.zone(2).state() == ZonePlayer::State::Playing; }, 5s));
    ASSERT_TRUE(wait_with_events([&] { return level_signals.load() >= 8; }, 10s));
    ASSERT_TRUE(wait_zones_ready({&engine.zone(0), &engine.zone(2)}));

    ::testing::internal::CaptureStdout();
    SourceRecorder bar(pulse(), QStringLiteral("bar.monitor"));
    ASSERT_TRUE(bar.started());
    SinkPlayer player(pulse(), QStringLiteral("cable"), two_tone(3.5, RATE, 440, 1000, 0.5f));
    // Unplugged while the tone plays: once bar has played half a second of it.
    EXPECT_TRUE(wait_until([&] { return bar.sounding(0.5); }, 5s));
    ASSERT_TRUE(pulse().unload_module(SoundWorld::lounge_module));
    SoundWorld::lounge_module = -1;
    const bool silent
        = wait_until([&] { return engine.zone(2).state() == ZonePlayer::State::Silent; }, 5s);
    ASSERT_TRUE(player.wait(20000));
    EXPECT_TRUE(wait_played_out({&bar}));
    const auto rec = bar.stop();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(silent) << "zone 2 ends up Silent";
    EXPECT_NE(out.find("[Zone 2] "), std::string::npos) << out;
    EXPECT_EQ(engine.zone(0).state(), ZonePlayer::State::Playing);
    const long start = first_above(channel_of(rec, 0), 0.05f);
    ASSERT_GE(start, 0);
    // The tone is whole on bar after the unplugging too (1.8 s after its start; nothing of
    // zone 2 reached bar).
    const Tones b = measure(steady_part(rec, start, 1.8, 1.2));
    EXPECT_NEAR(b.left440, 0.5, 0.025);
    EXPECT_NEAR(b.right1000, 0.5, 0.025);

    // Pushing into the silent zone fills its queue and drops the rest.
    EXPECT_LE(engine.zone(2)._q()->size(), ZonePlayer::QUEUE_BLOCKS);
    engine.stop();
}

TEST_F(Sound, LogLinesAndASilentZoneForADeviceTheLayerCannotFind)
{
    // "patio" is a speaker the endpoint layer lists, but no ALSA name points at it, so the
    // stream layer cannot find it; "gone" is no speaker at all.
    const int patio = pulse().add_null_sink(QStringLiteral("patio"),
                                            QStringLiteral("Patio Zone Outlet"), 48000);
    ASSERT_GE(patio, 0);
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(1).load_device_id(QStringLiteral("patio"));
    engine.zone(2).load_device_id(QStringLiteral("gone"));
    ::testing::internal::CaptureStdout();
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    // Every line is printed before the state it leads to: a zone's before it goes silent or
    // its output reads its ring, the capture's before it feeds zone 0.
    const bool silent = wait_until(
        [&] {
            return engine.zone(2).state() == ZonePlayer::State::Silent
                && (devices::stream_layer_usable()
                        ? engine.zone(1).state() == ZonePlayer::State::Silent
                        : engine.zone(1).state() == ZonePlayer::State::Playing);
        },
        5s);
    const bool settled = silent && wait_zones_ready({&engine.zone(0)});
    engine.stop();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(settled) << out;
    const auto has = [&](const char *line) { return out.find(line) != std::string::npos; };
    if (devices::stream_layer_usable()) {
        // PortAudio's ALSA devices run at 44100 Hz here: both conversions are on.
        EXPECT_TRUE(has("[sd_find_output] 'Bar Speakers' \u2192 idx=")) << out;
        EXPECT_TRUE(has("[Zone 0] output sr=44100, chunk=1881")) << out;
        EXPECT_TRUE(has("[sd_find_output] 'Patio Zone Outlet' \u2192 NOT FOUND")) << out;
        EXPECT_TRUE(has("[Zone 1] PortAudio: device not found for 'patio'")) << out;
        EXPECT_TRUE(has("[sd_find_loopback] 'CABLE Input (Test Cable)' \u2192 idx=")) << out;
        EXPECT_TRUE(has("(input fallback) 'CABLE Output (Test Cable)'")) << out;
        EXPECT_TRUE(has("[Loopback] input device idx=")) << out;
        EXPECT_TRUE(has("  sr=44100  chunk=1881")) << out;
        EXPECT_TRUE(has("[Loopback] PortAudio opened (idx=")) << out;
        // An identifier no speaker has: no lookup line, only the zone's own.
        EXPECT_TRUE(has("[Zone 2] PortAudio: device not found for 'gone'")) << out;
        std::size_t lookups = 0;
        for (std::size_t at = out.find("[sd_find_output]"); at != std::string::npos;
             at = out.find("[sd_find_output]", at + 1))
            ++lookups;
        EXPECT_EQ(lookups, 2u) << out;
    } else {
        EXPECT_TRUE(has("[Zone 2] no speaker with id 'gone'")) << out;
        EXPECT_FALSE(has("[sd_find")) << out;
        EXPECT_FALSE(has("[Zone 0]")) << "zone 0 plays without a word\n" << out;
    }
    EXPECT_TRUE(pulse().unload_module(patio));
}

TEST_F(Sound, EndToEndDelayFromCableToZone)
{
    using clock = std::chrono::steady_clock;
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(0).volume = 1.0f;
    // When the click's level reached the GUI thread (first loud level): within a level period
    // (35 ms) of its block's capture.
    std::atomic<long long> captured_at {0};
    QObject::connect(&engine, &AudioEngine::level_signal, [&](int idx, float level) {
        if (idx == 0 && level > 0.001f && captured_at.load() == 0)
            captured_at = clock::now().time_since_epoch().count();
    });
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    ASSERT_TRUE(
        wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Playing; }, 5s));
    ASSERT_TRUE(wait_zones_ready({&engine.zone(0)}));

    // A click can fall into a glitch on a loaded machine; up to three tries.
    bool measured = false;
    for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
        SourceRecorder cable(pulse(), QStringLiteral("cable.monitor"));
        SourceRecorder bar(pulse(), QStringLiteral("bar.monitor"));
        ASSERT_TRUE(cable.started() && bar.started());
        captured_at = 0;
        SinkPlayer player(pulse(), QStringLiteral("cable"), noise_burst(1.5, RATE, 0.5));
        // Bounded, not checked: the events run until the click's level is reported.
        wait_with_events([&] { return captured_at.load() != 0; }, 5s);
        ASSERT_TRUE(player.wait(20000));
        // Bounded, not checked: a take whose click fell into a glitch is taken again below.
        wait_played_out({&cable, &bar});
        // Line the recordings up with the monotonic clock through their frame counts at one
        // moment.
        const std::size_t cable_now = cable.frames_now();
        const std::size_t bar_now = bar.frames_now();
        const auto now = clock::now();
        const auto cable_rec = cable.stop(), bar_rec = bar.stop();

        const auto c = channel_of(cable_rec, 0), z = channel_of(bar_rec, 0);
        const long c_at = first_above(c, 0.3f);
        const long z_hit = first_above(z, 0.3f);
        if (c_at < 100 || z_hit < 0 || std::size_t(c_at + 400) > c.size())
            continue;
        // Where the click lands on bar: the best match of the cable's click window.
        const std::vector<float> ref(c.begin() + c_at - 100, c.begin() + c_at + 400);
        const long z_at = best_lag(ref, z, z.size() - ref.size()) + 100;
        if (z_at < 100)
            continue;
        const auto at = [&](std::size_t frames_then, long index) {
            return std::chrono::duration<double, std::milli>(now.time_since_epoch()).count()
                - double(long(frames_then) - index) * 1000.0 / RATE;
        };
        const double in_cable = at(cable_now, c_at), on_bar = at(bar_now, z_at);
        const double captured
            = std::chrono::duration<double, std::milli>(clock::duration(captured_at.load()))
                  .count();
        std::printf("[  FIGURE  ] %s path: cable -> zone %.1f ms (cable -> level report %.1f ms, "
                    "report -> zone %.1f ms; each within about 20 ms, the report up to 35 ms "
                    "after the capture)\n",
                    devices::stream_layer_usable() ? "PortAudio" : "PulseAudio", on_bar - in_cable,
                    captured - in_cable, on_bar - captured);
        EXPECT_GT(on_bar - in_cable, 0.0);
        EXPECT_LT(on_bar - in_cable, 1000.0) << "generous bound; the figure is reported only";
        measured = true;
    }
    EXPECT_TRUE(measured) << "the click reached the zone in one of three tries";
    engine.stop();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SoundWorld);
    return RUN_ALL_TESTS();
}
