// Devices with clocks of their own: a zone on a speaker whose clock runs 2000 ppm slow or fast
// (a pipe sink drained at that pace) plays a steady sine for a minute without a click or a gap,
// and an AUX output takes a microphone's sound at the pace of the microphone's clock (a pipe
// source filled at that pace). Nothing follows a clock by dropping or repeating audio.
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/zone_player.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"
#include "platform/app_settings.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/continuity.h"
#include "tests/support/drift_device.h"
#include "tests/support/drifting_microphone.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 48000;
constexpr double TONE_HZ = 997.0;
constexpr double SECONDS = 60.0;
// A pipe's buffer fills in the stream's first seconds, and the follower lands a few times on
// the way (silence at a stream's start): the AUX output's sound is judged this long after
// that (see below).
constexpr unsigned long SETTLE_MS = 6000;
// The AUX output's follower correction is sampled this long once it has settled: a path that
// does not follow sits at 0 ppm from the start, far outside the bound, so a longer look finds
// nothing more (the recording beside it is reported, not judged).
constexpr double AUX_SECONDS = 20.0;

void report(const char *what, double ppm, const Continuity &c)
{
    std::printf("[  FIGURE  ] %s at %+.0f ppm: %.0f s, clicks %d, dropouts %d, gap windows %d, "
                "worst step %.1f %%\n",
                what, ppm, c.seconds, c.clicks, c.dropouts, c.gap_windows, 100.0 * c.max_residual);
    for (std::size_t at : c.click_at)
        std::printf("[  FIGURE  ]   click at %.2f s\n", double(at) / RATE);
    std::fflush(stdout);
}

class DeviceClocks : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << "no private PulseAudio server: " << server.error().toStdString();
    }

    PulseServer server;
};

} // namespace

// The continuity of what a zone played and of the cable's own recording in the same run.
struct Heard
{
    Continuity zone, cable;
};

// A steady sine through the cable and zone 0 on `device` for SECONDS.
Heard play_through(PulseServer &server, DriftingDevice &device)
{
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("drifting"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    // Until the follower has landed and not again for 2 s.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_zones_ready({&engine.zone(0)}, 2000ms, 30000ms));
    std::printf("[  FIGURE  ] settled %.1f s after the start, %llu landings\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(),
                static_cast<unsigned long long>(engine.zone(0).output_stats().jumps));
    SourceRecorder cable(server, QStringLiteral("cable.monitor"));
    EXPECT_TRUE(cable.started());
    SinkPlayer player(server, QStringLiteral("cable"),
                      two_tone(SECONDS, RATE, TONE_HZ, TONE_HZ, 0.5f));
    EXPECT_TRUE(player.wait(int(SECONDS * 1000) + 30000));
    EXPECT_TRUE(wait_until([&] { return device.played_out() && cable.played_out(); }, 5000ms))
        << "the tone's end reached the speaker";
    engine.stop();
    return {continuity_check(device.left(), RATE),
            continuity_check(channel_of(cable.stop(), 0), RATE)};
}

void expect_no_click_or_gap(const Heard &h)
{
    const Continuity &c = h.zone;
    EXPECT_GT(c.seconds, SECONDS - 2.0);
    // A path that does not follow the clock drops or repeats a block every 20 s or so, and one
    // that follows it badly jumps or runs dry again and again (before: 50 clicks a minute). A
    // stall of a busy machine is heard on the cable's own recording too: each glitch there may
    // be one here, and two more are allowed.
    const int machine = h.cable.clicks_in_sound + h.cable.dropouts;
    EXPECT_LE(c.clicks_in_sound, 2 + machine) << "the cable's own: " << machine;
    EXPECT_LE(c.dropouts, 2 + h.cable.dropouts);
}

TEST_P(DeviceClocks, ZoneOnADriftingSpeakerPlaysWithoutClickOrGap)
{
    const double ppm = GetParam();
    server.add_cable(RATE);
    DriftingDevice device(server, QStringLiteral("drifting"), ppm);
    ASSERT_TRUE(device.ok());
    const Heard h = play_through(server, device);
    report("zone on a drifting speaker", ppm, h.zone);
    report("the cable (reference)", ppm, h.cable);
    expect_no_click_or_gap(h);
}

TEST_P(DeviceClocks, StreamLayerZoneOnADriftingSpeakerPlaysWithoutClickOrGap)
{
    // The same through the stream layer (PortAudio's ALSA PCMs into the server), whose buffers
    // come and go in bursts: its play times are smoothed before the clock is followed.
    if (qgetenv("VELMORA_STREAM_LAYER") != "portaudio")
        GTEST_SKIP() << "runs with VELMORA_STREAM_LAYER=portaudio";
    const double ppm = GetParam();
    server.add_cable(RATE);
    DriftingDevice device(server, QStringLiteral("drifting"), ppm);
    ASSERT_TRUE(device.ok());
    server.write_asoundrc(
        {{QStringLiteral("CABLE Output (Test Cable)"), QStringLiteral("cable_out")},
         {QStringLiteral("drifting"), QStringLiteral("drifting")}});
    ASSERT_TRUE(devices::stream_layer_usable());
    const Heard h = play_through(server, device);
    report("stream-layer zone on a drifting speaker", ppm, h.zone);
    report("the cable (reference)", ppm, h.cable);
    expect_no_click_or_gap(h);
}

TEST_P(DeviceClocks, AuxOutputFollowsADriftingMicrophonesClock)
{
    // The AUX path's own parts, so the follower can be asked: the microphone's recording stamped
    // like the AUX capture does, pushed into a ring, played by an output on a speaker that runs
    // on the system clock.
    const double ppm = GetParam();
    server.add_null_sink(QStringLiteral("zone"), QStringLiteral("Zone Speakers"), RATE);
    DriftingMicrophone mic(server, QStringLiteral("drifting_mic"), ppm, TONE_HZ);
    ASSERT_TRUE(mic.ok());
    PulseEndpointLayer layer;
    auto ring = std::make_shared<ZoneRing>(ZonePlayer::QUEUE_FRAMES / MIC_PIECE,
                                           ZonePlayer::QUEUE_FRAMES);
    auto recorder = layer.open_microphone(QStringLiteral("drifting_mic"), SAMPLE_RATE, 1);
    std::jthread capture([&](std::stop_token stop) {
        std::vector<float> mono(MIC_PIECE), stereo(2 * MIC_PIECE);
        CaptureClock stamps;
        while (!stop.stop_requested()) {
            try {
                recorder->record(mono.data(), mono.size());
            } catch (const EndpointError &) {
                return; // interrupted at the end
            }
            const auto stamp
                = stamps.stamp(mono.size(), recorder->buffered_frames(), CaptureClock::now_ns());
            for (std::size_t i = 0; i < mono.size(); ++i)
                stereo[2 * i] = stereo[2 * i + 1] = mono[i];
            ring->try_push(stereo.data(), mono.size(), stamp);
        }
    });
    auto output = layer.open_output(QStringLiteral("zone"), ring,
                                    OutputTiming::aux(app_settings::aux_latency_ms() / 1000.0));
    // A fixed time, as nothing the follower shows says it has settled: at -2000 ppm its
    // correction passes the offset, peaks near -2600 ppm at 17 s and comes back over the next
    // 15 s, so a wait for a steady correction would end at that peak.
    QThread::msleep(SETTLE_MS + 24000);
    SourceRecorder zone(server, QStringLiteral("zone.monitor"));
    ASSERT_TRUE(zone.started());
    // The correction sampled through the run: a stall of this machine makes the follower land
    // again now and then, and its correction swings for a few seconds after.
    std::vector<double> corrections;
    for (int i = 0; i < int(AUX_SECONDS * 10); ++i) {
        QThread::msleep(100);
        corrections.push_back(output->follower().ratio_ppm());
    }
    std::nth_element(corrections.begin(), corrections.begin() + long(corrections.size() / 2),
                     corrections.end());
    const double ratio_ppm = corrections[corrections.size() / 2];
    const auto jumps = output->follower().jumps();
    const Continuity c = continuity_check(channel_of(zone.stop(), 0), RATE);
    capture.request_stop();
    recorder->interrupt();
    capture.join();
    output.reset();
    report("AUX output from a drifting microphone", ppm, c);
    std::printf("[  FIGURE  ]   follower correction %+.0f ppm (median), %llu landings\n", ratio_ppm,
                static_cast<unsigned long long>(jumps));
    // The output takes its input at the microphone's pace: a slow microphone's sound is taken
    // slower. A path that did not follow would sit at 0 and drop or repeat blocks instead. The
    // speaker is a null sink, whose own rate is off by up to a few hundred ppm on this server.
    EXPECT_NEAR(ratio_ppm, ppm, 600.0);
    EXPECT_GT(c.seconds, AUX_SECONDS - 2.0);
}

INSTANTIATE_TEST_SUITE_P(SlowAndFast, DeviceClocks, ::testing::Values(-2000.0, 2000.0),
                         [](const auto &info) { return info.param < 0 ? "Slow" : "Fast"; });

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
