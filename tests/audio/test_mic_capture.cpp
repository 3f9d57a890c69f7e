// AUX capture with real sound: the delay to a routed zone's device, and the capture thread
// without an endpoint layer.
#include "tests/audio/test_mic_fixture.h"

#include "audio/audio_engine.h"
#include "audio/mic_channel.h"
#include "audio/pulse_endpoint_layer.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace mic_test;

namespace {

// Records the `channels`-channel sink `sink`'s monitor, channels by position and never remixed,
// for `seconds`.
std::vector<float> record_channels(PulseServer &server, const QString &sink, int channels,
                                   double seconds)
{
    const QString file = server.home() + QStringLiteral("/channels.raw");
    QProcess rec;
    rec.setProcessEnvironment(server.client_environment());
    rec.setStandardOutputFile(file);
    rec.start(QStringLiteral("parec"),
              {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
               QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(RATE),
               QStringLiteral("--channels=%1").arg(channels), QStringLiteral("--no-remap"),
               QStringLiteral("--no-remix"), QStringLiteral("--raw"),
               QStringLiteral("--latency-msec=20")});
    rec.waitForStarted(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    rec.terminate();
    if (!rec.waitForFinished(2000))
        rec.kill();
    rec.waitForFinished(2000);
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    f.remove();
    std::vector<float> all(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(all.data(), bytes.constData(), all.size() * sizeof(float));
    return all;
}

std::vector<float> channel(const std::vector<float> &all, int channels, int ch)
{
    std::vector<float> out(all.size() / std::size_t(channels));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = all[i * std::size_t(channels) + std::size_t(ch)];
    return out;
}

// The delay from a microphone to two routed zones, and their difference, in one recording: the
// microphone's bus and both zones' devices are channels of one null sink, so the click as the
// microphone hears it and as each zone plays it sit sample-aligned side by side. Prints the
// figures; the bounds are generous (a busy machine), the tight figures live in the timing
// bench.
TEST_F(MicSound, DelayFromMicrophoneToEveryRoutedZoneIsShortAndTheSame)
{
    // PipeWire's remapped sinks do not share one clock and one monitor like this.
    if (s_server->pipewire())
        GTEST_SKIP() << "channels of one sink as separate devices";
    constexpr int CHANNELS = 6;
    QStringList map;
    for (int i = 0; i < CHANNELS; ++i)
        map << QStringLiteral("aux%1").arg(i);
    s_server->load_module(QStringLiteral("module-null-sink"),
                          {QStringLiteral("sink_name=auxmeter"), QStringLiteral("rate=48000"),
                           QStringLiteral("format=float32le"),
                           QStringLiteral("channels=%1").arg(CHANNELS),
                           QStringLiteral("channel_map=") + map.join(QLatin1Char(','))});
    for (const auto &[name, first] :
         std::vector<std::pair<QString, int>> {{QStringLiteral("zonea"), 0},
                                               {QStringLiteral("zoneb"), 2},
                                               {QStringLiteral("clickbus"), 4}})
        s_server->load_module(
            QStringLiteral("module-remap-sink"),
            {QStringLiteral("sink_name=") + name, QStringLiteral("master=auxmeter"),
             QStringLiteral("channels=2"), QStringLiteral("remix=no"),
             QStringLiteral("channel_map=front-left,front-right"),
             QStringLiteral("master_channel_map=aux%1,aux%2").arg(first).arg(first + 1)});
    s_server->load_module(QStringLiteral("module-remap-source"),
                          {QStringLiteral("master=clickbus.monitor"),
                           QStringLiteral("source_name=clickmic"), QStringLiteral("channels=1"),
                           QStringLiteral("channel_map=mono")});

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.mic(0).volume.store(1.0f);
    engine.mic(0).set_zone(0, true, QStringLiteral("zonea"));
    engine.mic(0).set_zone(1, true, QStringLiteral("zoneb"));
    engine.set_mic_source(0, QStringLiteral("clickmic"));
    ASSERT_TRUE(levels.wait_blocks(0, 10));
    std::this_thread::sleep_for(1500ms); // the outputs land on their delay

    constexpr double GAP = 0.5; // seconds between clicks
    constexpr int CLICKS = 8;
    std::vector<float> clicks;
    for (int i = 0; i < CLICKS; ++i) {
        const auto one = click(GAP, RATE, 0.1);
        clicks.insert(clicks.end(), one.begin(), one.end());
    }
    std::vector<float> all;
    {
        SinkPlayer player(*s_server, QStringLiteral("clickbus"), clicks);
        all = record_channels(*s_server, QStringLiteral("auxmeter"), CHANNELS, GAP * CLICKS + 1.5);
    }
    const std::vector<float> heard = channel(all, CHANNELS, 4);
    const std::vector<float> a = channel(all, CHANNELS, 0);
    const std::vector<float> b = channel(all, CHANNELS, 2);

    // Each click's onset as heard, and its first loud sample on each zone within 300 ms.
    std::vector<double> delays_a, delays_b, skews;
    std::size_t from = 0;
    for (;;) {
        const std::vector<float> rest(heard.begin() + long(from), heard.end());
        const long c = first_above(rest, 0.3f);
        if (c < 0)
            break;
        const std::size_t at = from + std::size_t(c);
        const auto window = [&](const std::vector<float> &zone) {
            return std::vector<float>(zone.begin() + long(std::min(at, zone.size())),
                                      zone.begin()
                                          + long(std::min(at + RATE * 3 / 10, zone.size())));
        };
        const long ea = first_above(window(a), 0.2f), eb = first_above(window(b), 0.2f);
        if (ea >= 0 && eb >= 0) {
            delays_a.push_back(double(ea) * 1000.0 / RATE);
            delays_b.push_back(double(eb) * 1000.0 / RATE);
            skews.push_back(std::fabs(double(ea - eb)) * 1000.0 / RATE);
        }
        from = at + std::size_t(GAP * RATE / 2);
    }
    ASSERT_GE(delays_a.size(), std::size_t(CLICKS / 2)) << "too few clicks came through";
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("[  FIGURE  ] AUX delay microphone -> zones: median %.1f and %.1f ms, skew median "
                "%.1f ms (%zu clicks, setting %d ms)\n",
                median(delays_a), median(delays_b), median(skews), delays_a.size(),
                engine.mic(0).latency_ms());
    RecordProperty("aux_delay_ms", QString::number(median(delays_a), 'f', 1).toStdString());
    // Near its own setting, below the music's delay (69 ms), and the two zones together.
    const double setting = engine.mic(0).latency_ms();
    EXPECT_GT(median(delays_a), setting - 5.0);
    EXPECT_LT(median(delays_a), setting + 12.0);
    EXPECT_LT(median(delays_b), setting + 12.0);
    EXPECT_LT(median(skews), 4.0);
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
