// AUX capture with real sound: the delay to a routed zone's device, and the capture thread
// without an endpoint layer.
#include "tests/audio/test_mic_fixture.h"

#include "audio/audio_engine.h"
#include "audio/mic_channel.h"
#include "audio/pulse_endpoint_layer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace mic_test;

namespace {

// The delay from a microphone to a routed zone's device, measured in one recording: the zone's
// device is the very sink whose sound the microphone hears, so every click comes round again,
// scaled by AUX volume x 0.8, one trip later. Prints the figure; only a sanity bound is checked.
TEST_F(MicSound, DelayFromMicrophoneToRoutedZoneDevice)
{
    // The zone device is the microphone's own bus, so one recording holds each click and its
    // trip round. PipeWire's graph cannot carry that loop: it breaks the cycle and the trip is
    // lost in most runs (routed to another device, every click arrives).
    if (s_server->pipewire())
        GTEST_SKIP() << "a feedback loop through the server, which PipeWire breaks";
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.mic(0).volume.store(0.5f); // each trip scales a click by 0.4
    engine.mic(0).set_zone(0, true, QStringLiteral("micbus1"));
    engine.set_mic_source(0, QStringLiteral("mic1"));
    ASSERT_TRUE(levels.wait_blocks(0, 10));

    constexpr double GAP = 1.5; // seconds between clicks; the echoes have died out by then
    constexpr int CLICKS = 3;
    std::vector<float> clicks;
    for (int i = 0; i < CLICKS; ++i) {
        const auto one = click(GAP, RATE, 0.2);
        clicks.insert(clicks.end(), one.begin(), one.end());
    }
    SourceRecorder recorder(*s_server, QStringLiteral("micbus1.monitor"));
    ASSERT_TRUE(recorder.started());
    SinkPlayer player(*s_server, QStringLiteral("micbus1"), clicks);
    ASSERT_TRUE(player.wait());
    std::this_thread::sleep_for(500ms);
    const std::vector<float> left = channel_of(recorder.stop(), 0);

    // Each click (0.9) and its first trip round (0.36); the second trip (0.14) stays below 0.2.
    std::vector<double> delays_ms;
    std::size_t from = 0;
    while (from < left.size()) {
        const std::vector<float> rest(left.begin() + long(from), left.end());
        const long c = first_above(rest, 0.6f);
        if (c < 0)
            break;
        const std::size_t after = std::size_t(c) + RATE / 500; // past the 1 ms burst
        const std::vector<float> tail(rest.begin() + long(std::min(after, rest.size())),
                                      rest.begin() + long(std::min(after + RATE, rest.size())));
        const long e = first_above(tail, 0.2f);
        if (e >= 0)
            delays_ms.push_back(double(after - std::size_t(c) + std::size_t(e)) * 1000.0 / RATE);
        from += std::size_t(c) + std::size_t(GAP * RATE / 2);
    }
    ASSERT_FALSE(delays_ms.empty());
    std::sort(delays_ms.begin(), delays_ms.end());
    const double median = delays_ms[delays_ms.size() / 2];
    QString all;
    for (double d : delays_ms)
        all += QString::number(d, 'f', 1) + QLatin1Char(' ');
    RecordProperty("aux_delay_ms", QString::number(median, 'f', 1).toStdString());
    std::printf("AUX delay microphone -> zone device: median %.1f ms (each: %s)\n", median,
                qPrintable(all.trimmed()));
    EXPECT_GT(median, 10.0);
    EXPECT_LT(median, 1000.0);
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
                eventually([out] { return std::ftell(out) > 0; });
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
