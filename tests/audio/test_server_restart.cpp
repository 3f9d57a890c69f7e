// The sound server goes away and comes back (a crash, a package upgrade, a log-out): the cable's
// capture, an AUX input and the zones' outputs reopen by themselves, the engine says meanwhile
// that the server does not answer, and no thread is left behind. On the private PulseAudio
// server and, with VELMORA_TEST_SERVER=pipewire, on a private PipeWire session.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr int RATE = 48000;

int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

TEST(ServerRestart, CaptureAuxAndZonesComeBackEveryTime)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no private sound server: " << server.error().toStdString();
    server.add_cable(RATE);
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar"));
    server.add_null_sink(QStringLiteral("lounge"), QStringLiteral("Lounge"));
    server.add_sine_source(QStringLiteral("mic1"), QStringLiteral("Test Microphone"), 440);

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(1).load_device_id(QStringLiteral("lounge"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    engine.set_mic_source(0, QStringLiteral("mic1"));
    engine.mic(0).set_zone(1, true, QStringLiteral("lounge"));

    int threads_after_first = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "restart " << round);
        bool said_so = false;
        // A crash (SIGKILL) and an orderly stop, in turn; the server is away 1.5 s.
        std::thread watch(
            [&] { said_so = wait_until([&] { return !engine.server_answering(); }, 3000ms); });
        ASSERT_TRUE(server.restart(1500, round % 2 == 1));
        watch.join();
        EXPECT_TRUE(said_so) << "the engine says the server did not answer";

        SourceRecorder bar(server, QStringLiteral("bar.monitor"));
        SourceRecorder lounge(server, QStringLiteral("lounge.monitor"));
        ASSERT_TRUE(bar.started());
        ASSERT_TRUE(lounge.started());
        SinkPlayer music(server, QStringLiteral("cable"), two_tone(6.0, RATE, 997, 997, 0.5f));
        const auto back = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until([&] { return bar.sounding(0.2); }, 5000ms))
            << "the cable plays on zone 1 again";
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
        EXPECT_TRUE(wait_until([&] { return lounge.sounding(0.2); }, 5000ms))
            << "the microphone plays on its route again";
        EXPECT_TRUE(engine.server_answering());
        std::printf(
            "[  FIGURE  ] restart %d: the cable on zone 1 %.2f s after the player started\n", round,
            took);
        music.wait(10000);
        if (round == 1)
            threads_after_first = thread_count();
        else
            EXPECT_LE(thread_count(), threads_after_first) << "no thread is left behind";
    }
    engine.stop();
}

// After the server's return, zone 1 holds a steady sine for half a minute without a click more
// than the server's own module-loopback (latency_msec=40, cable to a reference sink) has in the
// same run: the output's reported latency settles over the first tens of seconds after a
// restart, and the follower must glide to it, never skip. (The glide itself is shown on a
// simulated zone in ClockFollower's tests; this is the real path's guard, one return, since
// each costs a half-minute recording on both servers.)
TEST(ServerRestart, ZoneHoldsItsSoundAfterAReturnAsTheServersLoopback)
{
    PulseServer server;
    if (!server.running())
        GTEST_SKIP() << "no private sound server: " << server.error().toStdString();
    server.add_cable(RATE);
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar"));
    server.add_null_sink(QStringLiteral("ref"), QStringLiteral("Reference"));
    ASSERT_GE(server.load_module(QStringLiteral("module-loopback"),
                                 {QStringLiteral("source=cable.monitor"),
                                  QStringLiteral("sink=ref"), QStringLiteral("latency_msec=40")}),
              0);

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));

    constexpr double HOLD_S = 36.0;
    ASSERT_TRUE(server.restart(1000, false));
    SourceRecorder bar(server, QStringLiteral("bar.monitor"));
    SourceRecorder ref(server, QStringLiteral("ref.monitor"));
    ASSERT_TRUE(bar.started());
    ASSERT_TRUE(ref.started());
    const auto jumps_before = engine.zone(0).output_stats().jumps;
    SinkPlayer music(server, QStringLiteral("cable"), two_tone(HOLD_S, RATE, 997, 997, 0.5f));
    EXPECT_TRUE(music.wait(int(HOLD_S * 1000) + 15000));
    std::this_thread::sleep_for(300ms);
    const std::vector<float> zone_sound = channel_of(bar.stop(), 0);
    const std::vector<float> loop_sound = channel_of(ref.stop(), 0);
    const Continuity zone = continuity_check(zone_sound, RATE);
    const Continuity loop = continuity_check(loop_sound, RATE);
    const auto stats = engine.zone(0).output_stats();
    std::printf("[  FIGURE  ] after the return: zone 1 %d clicks (%d in sound, %d dropouts) in "
                "%.1f s, loopback %d clicks, %d dropouts in %.1f s; follower jumps %llu, "
                "starved frames %llu\n",
                zone.clicks, zone.clicks_in_sound, zone.dropouts, zone.seconds, loop.clicks,
                loop.dropouts, loop.seconds, (unsigned long long)(stats.jumps - jumps_before),
                (unsigned long long)stats.starved_frames);
    // Where each sound lies in its recording: a zone that came back late is told from one that
    // fell silent.
    const auto span = [](const Continuity &c, const std::vector<float> &sound) {
        return QStringLiteral("%1-%2 s of %3 s")
            .arg(double(c.from) / RATE, 0, 'f', 1)
            .arg(double(c.from) / RATE + c.seconds, 0, 'f', 1)
            .arg(double(sound.size()) / RATE, 0, 'f', 1);
    };
    std::printf("[  FIGURE  ] sound in the recordings: zone 1 %s, loopback %s\n",
                qPrintable(span(zone, zone_sound)), qPrintable(span(loop, loop_sound)));
    for (std::size_t at : zone.click_at)
        std::printf("[  FIGURE  ]   zone 1 click %.3f s into its sound\n", double(at) / RATE);
    EXPECT_GT(zone.seconds, HOLD_S - 6.0) << "zone 1 played the cable again";
    // One stray click of the machine's.
    EXPECT_LE(zone.clicks_in_sound, glitch_allowance(loop, 0) + 1);
    engine.stop();
}
