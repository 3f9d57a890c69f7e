// AUX sound without clicks: the AUX volume moving, mute and unmute, and routes switched off and on
// while a microphone plays a steady tone, each zone device checked for continuity.
#include "tests/audio/test_mic_fixture.h"

#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/mic_channel.h"
#include "tests/support/continuity.h"

#include <cstdio>

using namespace mic_test;

namespace {

// As for the zones: clicks next to a dropout (a starved player on a loaded machine) do not
// count, and each output may have the glitches of the microphones' own recordings in the same
// take and one stray click per channel more.
constexpr int STRAY = 1;

int clicks_in_sound(const std::vector<float> &stereo, const char *what)
{
    int worst = 0;
    for (int channel : {0, 1}) {
        const Continuity c = continuity_check(channel_of(stereo, channel), RATE);
        std::printf("[  FIGURE  ] %s, channel %d: %.0f clicks/min, max residual %.4f, "
                    "%d dropouts, %d clicks away from them\n",
                    what, channel, clicks_per_minute(c), c.max_residual, c.dropouts,
                    c.clicks_in_sound);
        worst = std::max(worst, c.clicks_in_sound);
    }
    return worst;
}

TEST_F(MicSound, AuxGainsMuteAndRoutesChangeWithoutClicks)
{
    feed_tones(60.0, 0.4f);
    // What a plain client holds on this machine meanwhile: the server's own loopback of the
    // second microphone, recorded in the same take (a figure beside the routes').
    const int ref_sink = s_server->add_null_sink(QStringLiteral("auxref"), QStringLiteral("Ref"));
    const int loopback
        = s_server->load_module(QStringLiteral("module-loopback"),
                                {QStringLiteral("source=mic2"), QStringLiteral("sink=auxref"),
                                 QStringLiteral("latency_msec=40")});
    ASSERT_GE(loopback, 0);
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    MicChannel &one = engine.mic(0);
    MicChannel &two = engine.mic(1);
    one.set_zone(0, true, QStringLiteral("z0"));
    two.set_zone(1, true, QStringLiteral("z1"));
    engine.set_mic_source(0, QStringLiteral("mic1"));
    engine.set_mic_source(1, QStringLiteral("mic2"));
    ASSERT_TRUE(levels.wait_blocks(0, 5));
    ASSERT_TRUE(levels.wait_blocks(1, 5));

    SourceRecorder z0(*s_server, QStringLiteral("z0.monitor"));
    SourceRecorder z1(*s_server, QStringLiteral("z1.monitor"));
    // The microphones' own sound, as the test plays it: the machine's glitches.
    SourceRecorder bus1(*s_server, QStringLiteral("micbus1.monitor"));
    SourceRecorder bus2(*s_server, QStringLiteral("micbus2.monitor"));
    SourceRecorder ref(*s_server, QStringLiteral("auxref.monitor"));
    ASSERT_TRUE(z0.started() && z1.started() && bus1.started() && bus2.started() && ref.started());
    // Steady sound on both zones before the first change.
    ASSERT_TRUE(wait_until([&] { return z0.sounding(0.3, 0.02) && z1.sounding(0.3, 0.02); }, 5s));
    // AUX 1 on z0: its volume swept in steps, muted and unmuted. AUX 2 on z1: the route
    // switched off and on, sometimes back within the fade, sometimes after it.
    const auto end = std::chrono::steady_clock::now() + 4s;
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        one.volume = 0.4f + 0.06f * float(std::abs(step % 20 - 10));
        if (step % 16 == 15)
            one.muted = !one.muted;
        if (step % 12 == 5)
            two.set_zone(1, false, QStringLiteral("z1"));
        if (step % 12 == 11 || step % 24 == 7)
            two.set_zone(1, true, QStringLiteral("z1"));
        std::this_thread::sleep_for(50ms);
    }
    one.muted = false;
    two.set_zone(1, true, QStringLiteral("z1"));
    // Recorded on until the last change has come through the AUX delay, then steady sound for
    // 0.3 s more on both.
    const std::size_t past = std::size_t((one.output_timing().target_s + 0.3) * RATE);
    const std::size_t z0_changed = z0.frames_now(), z1_changed = z1.frames_now();
    EXPECT_TRUE(wait_until(
        [&] {
            return z0.frames_now() >= z0_changed + past && z1.frames_now() >= z1_changed + past
                && z0.sounding(0.3, 0.02) && z1.sounding(0.3, 0.02);
        },
        5s));
    const int volume_clicks = clicks_in_sound(z0.stop(), "AUX volume and mute");
    const int route_clicks = clicks_in_sound(z1.stop(), "AUX route off and on");
    const Continuity mic1 = continuity_check(channel_of(bus1.stop(), 0), RATE);
    const Continuity mic2 = continuity_check(channel_of(bus2.stop(), 0), RATE);
    std::printf("[  FIGURE  ] the microphones themselves: %d and %d clicks, %d and %d dropouts\n",
                mic1.clicks, mic2.clicks, mic1.dropouts, mic2.dropouts);
    const std::vector<float> looped = ref.stop();
    std::printf("[  FIGURE  ] the server's loopback of the second microphone: peak %.3f\n",
                peak(channel_of(looped, 0)));
    clicks_in_sound(looped, "the server's loopback of the second microphone");
    EXPECT_LE(volume_clicks, glitch_allowance(mic1, STRAY));
    EXPECT_LE(route_clicks, glitch_allowance(mic2, STRAY));
    engine.stop();
    s_server->unload_module(loopback);
    s_server->unload_module(ref_sink);
}

} // namespace
