// AUX capture with real sound: the delay to the routed zones' devices, and the capture thread
// without an endpoint layer.
#include "tests/audio/test_mic_fixture.h"

#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/mic_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace mic_test;

namespace {

// The AUX path's delay and its sameness across zones, in one recording: the microphone's bus and
// two zone devices are remapped channels of one many-channel null sink, so the click going in
// and its arrival on each zone are sample-aligned. The tight figures are the timing bench's
// (bench_zone_timing aux); this catches a path that waits for the music's delay or lets its
// zones drift apart. PipeWire's pulse server records such remapped sinks in pieces: PulseAudio
// only.
TEST(AuxTiming, TheMicrophoneReachesEveryRoutedZoneAtTheAuxDelay)
{
    PulseServer server;
    if (server.pipewire())
        GTEST_SKIP() << "remapped sinks of one null sink record in pieces on PipeWire";
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server: " << server.error().toStdString();
    server.load_module(QStringLiteral("module-null-sink"),
                       {QStringLiteral("sink_name=meter"), QStringLiteral("rate=48000"),
                        QStringLiteral("format=float32le"), QStringLiteral("channels=6"),
                        QStringLiteral("channel_map=aux0,aux1,aux2,aux3,aux4,aux5")});
    const char *const sinks[] = {"micbus", "z0", "z1"};
    for (int i = 0; i < 3; ++i)
        server.load_module(
            QStringLiteral("module-remap-sink"),
            {QStringLiteral("sink_name=") + QString::fromLatin1(sinks[i]),
             QStringLiteral("master=meter"), QStringLiteral("channels=2"),
             QStringLiteral("remix=no"), QStringLiteral("channel_map=front-left,front-right"),
             QStringLiteral("master_channel_map=aux%1,aux%2").arg(2 * i).arg(2 * i + 1)});
    server.load_module(QStringLiteral("module-remap-source"),
                       {QStringLiteral("master=micbus.monitor"), QStringLiteral("source_name=mic"),
                        QStringLiteral("channels=1")});
    // A null sink left alone renders in steps of seconds; a low-latency stream keeps it a
    // device that plays in small steps.
    SinkPlayer keep_alive(server, QStringLiteral("meter"),
                          std::vector<float>(std::size_t(30 * RATE) * 2, 0.0f));

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("z0"));
    engine.zone(1).load_device_id(QStringLiteral("z1"));
    engine.start();
    MicChannel &aux = engine.mic(0);
    aux.volume = 1.0f;
    aux.set_zone(0, true, QStringLiteral("z0"));
    aux.set_zone(1, true, QStringLiteral("z1"));
    engine.set_mic_source(0, QStringLiteral("mic"));
    // Both outputs have landed on the AUX delay, and stayed there for a second.
    ASSERT_TRUE(wait_zones_ready({aux.output(0), aux.output(1)}, 1000ms));

    constexpr int CLICKS = 8;
    constexpr double GAP = 0.5; // seconds
    std::vector<float> clicks;
    for (int i = 0; i < CLICKS; ++i) {
        const auto one = click(GAP, RATE, 0.1, 0.5f);
        clicks.insert(clicks.end(), one.begin(), one.end());
    }
    SourceRecorder meter(server, QStringLiteral("meter.monitor"), RATE, 20, 6);
    ASSERT_TRUE(meter.started());
    SinkPlayer player(server, QStringLiteral("micbus"), clicks);
    ASSERT_TRUE(player.wait());
    // Recorded on until the last click has come through the AUX delay, and 0.2 s more.
    const std::size_t ended = meter.frames_now();
    const auto past = std::size_t((aux.output_timing().target_s + 0.2) * RATE);
    EXPECT_TRUE(wait_until([&] { return meter.frames_now() >= ended + past; }, 5s));
    const std::vector<float> all = meter.stop();
    engine.stop();
    const auto channel = [&](int ch) {
        std::vector<float> out(all.size() / 6);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = all[6 * i + std::size_t(ch)];
        return out;
    };
    const std::vector<float> in = channel(0), zone0 = channel(2), zone1 = channel(4);

    // Each click in, and its first arrival on each zone (the AUX output player's 0.8 of it).
    std::vector<double> d0, d1, skew;
    const std::size_t span = std::size_t(0.3 * RATE);
    for (std::size_t from = 0;;) {
        const long c = first_above(std::vector<float>(in.begin() + long(from), in.end()), 0.3f);
        if (c < 0)
            break;
        const std::size_t at = from + std::size_t(c);
        const auto arrival = [&](const std::vector<float> &zone) {
            const std::size_t end = std::min(zone.size(), at + span);
            const long e = first_above(
                std::vector<float>(zone.begin() + long(at), zone.begin() + long(end)), 0.2f);
            return e < 0 ? -1.0 : double(e) * 1000.0 / RATE;
        };
        const double a0 = arrival(zone0), a1 = arrival(zone1);
        if (a0 >= 0.0 && a1 >= 0.0) {
            d0.push_back(a0);
            d1.push_back(a1);
            skew.push_back(std::fabs(a0 - a1));
        }
        from = at + std::size_t(GAP * RATE / 2);
    }
    ASSERT_GE(d0.size(), std::size_t(CLICKS - 1)) << "every click reaches both zones";
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double setting = aux.output_timing().target_s * 1000.0;
    std::printf("[  FIGURE  ] AUX delay (setting %.0f ms): zone 1 median %.1f ms, zone 2 median "
                "%.1f ms, skew median %.1f ms\n",
                setting, median(d0), median(d1), median(skew));
    for (const auto &d : {d0, d1}) {
        EXPECT_GT(median(d), setting - 5.0);
        EXPECT_LT(median(d), setting + 12.0);
    }
    EXPECT_LT(median(skew), 4.0);
}

// Without an endpoint layer the AUX capture thread says so once and ends. Runs in a fresh child
// process (the layer is probed once per process) whose sound server address leads nowhere.
TEST(MicWithoutEndpointLayer, PrintsItsMicLineOnceAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test/native");
            qputenv("VELMORA_STREAM_LAYER", "off");
            std::FILE *out = std::tmpfile();
            std::fflush(stdout);
            const int saved = dup(1);
            dup2(fileno(out), 1);
            bool ended = false;
            {
                AudioEngine engine(std::make_shared<PulseEndpointLayer>());
                engine.start();
                engine.mic(0).set_zone(0, true, QStringLiteral("z0"));
                engine.set_mic_source(0, QStringLiteral("mic1"));
                wait_until([out] { return std::ftell(out) > 0; }, 5s);
                std::this_thread::sleep_for(300ms); // a second line would come now
                ended = count_threads(QStringLiteral("mic-0")) == 0;
            }
            std::fflush(stdout);
            dup2(saved, 1);
            std::string text(std::size_t(std::ftell(out)), '\0');
            std::rewind(out);
            text.resize(std::fread(text.data(), 1, text.size(), out));
            std::fputs(text.c_str(), stderr);
            const bool once = text.rfind("[Mic 0] ", 0) == 0 && text.find('\n') == text.size() - 1;
            std::exit(once && ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[Mic 0\\] ");
}

} // namespace
