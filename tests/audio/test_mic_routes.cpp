// AUX inputs with real sound: a private PulseAudio server, null sinks as zone devices and, as
// microphones, sources remapped from further null sinks that the test plays tones or clicks
// into (module-sine-source is no use here: it delivers its sound in bursts of about a second,
// which overflow the output players' queues). Recordings show what each zone's device plays.
#include "audio/audio_engine.h"
#include "audio/mic_channel.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <unistd.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 48000;
constexpr double AUX1_HZ = 440.0;
constexpr double AUX2_HZ = 1000.0;
constexpr float OUTPUT_PLAYER_GAIN = 0.8f; // an AUX output player's fixed volume

// Names of this process's threads (Linux).
std::vector<QString> thread_names()
{
    std::vector<QString> names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names.push_back(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

long count_threads(const QString &name)
{
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), name);
}

// Waits up to `timeout` for `done`.
template<typename F> bool eventually(F done, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Amplitude of `freq` in the left channel: the median over 100 ms windows (a whole number of
// cycles of both test tones), so a late block or two on a loaded machine does not decide it.
double tone(const std::vector<float> &stereo, double freq)
{
    const std::size_t window = RATE / 10;
    const std::vector<float> left = channel_of(stereo, 0);
    std::vector<double> amps;
    for (std::size_t from = 0; from + window <= left.size(); from += window)
        amps.push_back(goertzel_amplitude(
            std::vector<float>(left.begin() + long(from), left.begin() + long(from + window)), RATE,
            freq));
    if (amps.empty())
        return -1.0;
    std::nth_element(amps.begin(), amps.begin() + long(amps.size() / 2), amps.end());
    return amps[amps.size() / 2];
}

// Level signals of the AUX indices, counted on the emitting thread.
struct LevelProbe
{
    std::atomic<int> count[2] {0, 0};
    std::atomic<float> last[2] {-1.0f, -1.0f};
    std::atomic<int> other {0}; // any index other than 4 and 5

    void attach(AudioEngine &engine)
    {
        QObject::connect(&engine, &AudioEngine::level_signal, [this](int idx, float level) {
            if (idx == 4 || idx == 5) {
                last[idx - 4].store(level);
                count[idx - 4].fetch_add(1);
            } else {
                other.fetch_add(1);
            }
        });
    }
    // Waits until AUX `aux` has reported `n` more levels.
    bool wait_blocks(int aux, int n, std::chrono::milliseconds timeout = 5s)
    {
        const int target = count[aux].load() + n;
        return eventually([&] { return count[aux].load() >= target; }, timeout);
    }
};

class MicRoutes : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new PulseServer;
        if (!s_server->running())
            return;
        for (const char *sink : {"z0", "z1", "z2", "z3"})
            s_server->add_null_sink(QString::fromLatin1(sink),
                                    QStringLiteral("Zone sink %1").arg(QLatin1String(sink)));
        // Microphone micN: the sound played into the null sink micbusN.
        for (int n : {1, 2}) {
            const QString bus = QStringLiteral("micbus%1").arg(n);
            s_server->add_null_sink(bus, QStringLiteral("Mic bus %1").arg(n));
            s_server->load_module(
                QStringLiteral("module-remap-source"),
                {QStringLiteral("master=%1.monitor").arg(bus),
                 QStringLiteral("source_name=mic%1").arg(n),
                 QStringLiteral("source_properties='device.description=\"Test Mic %1\"'").arg(n)});
        }
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->running())
            GTEST_SKIP() << s_server->error().toStdString();
    }
    void TearDown() override { m_feeds.clear(); }

    // Plays the test tones into the microphones for `seconds`: AUX1_HZ on mic1, AUX2_HZ on
    // mic2, at peak `amp`.
    void feed_tones(double seconds = 20.0, float amp = 0.5f)
    {
        m_feeds.push_back(std::make_unique<SinkPlayer>(
            *s_server, QStringLiteral("micbus1"), two_tone(seconds, RATE, AUX1_HZ, AUX1_HZ, amp)));
        m_feeds.push_back(std::make_unique<SinkPlayer>(
            *s_server, QStringLiteral("micbus2"), two_tone(seconds, RATE, AUX2_HZ, AUX2_HZ, amp)));
        std::this_thread::sleep_for(300ms); // pacat takes a moment to start
    }

    // Records the monitors of `sinks` at once for `seconds`, after `settle` for queued blocks
    // to play out. One recording per sink, in order.
    static std::vector<std::vector<float>> record(const std::vector<QString> &sinks,
                                                  double seconds = 0.8,
                                                  std::chrono::milliseconds settle = 400ms)
    {
        std::this_thread::sleep_for(settle);
        std::vector<std::unique_ptr<SourceRecorder>> recorders;
        for (const QString &sink : sinks)
            recorders.push_back(
                std::make_unique<SourceRecorder>(*s_server, sink + QStringLiteral(".monitor")));
        for (auto &r : recorders)
            EXPECT_TRUE(r->started());
        std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
        std::vector<std::vector<float>> out;
        for (auto &r : recorders)
            out.push_back(r->stop());
        return out;
    }

    // The peak amplitude of a test microphone, as recorded straight from it.
    static double mic_amplitude(const QString &source, double freq)
    {
        SourceRecorder r(*s_server, source);
        EXPECT_TRUE(r.started());
        std::this_thread::sleep_for(500ms);
        return tone(r.stop(), freq);
    }

    static PulseServer *s_server;
    std::vector<std::unique_ptr<SinkPlayer>> m_feeds;
};

PulseServer *MicRoutes::s_server = nullptr;

TEST_F(MicRoutes, RoutedZonesPlayAuxAtItsVolumeTimesOutputGainAndOthersNothing)
{
    feed_tones();
    const double mic1 = mic_amplitude(QStringLiteral("mic1"), AUX1_HZ);
    const double mic2 = mic_amplitude(QStringLiteral("mic2"), AUX2_HZ);
    ASSERT_GT(mic1, 0.05);
    ASSERT_GT(mic2, 0.05);

    AudioEngine engine;
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.mic(0).volume.store(0.5f);
    engine.mic(1).volume.store(1.0f);
    engine.mic(0).set_zone(0, true, QStringLiteral("z0"));
    engine.mic(0).set_zone(1, true, QStringLiteral("z1"));
    engine.mic(1).set_zone(1, true, QStringLiteral("z1"));
    engine.set_mic_source(0, QStringLiteral("mic1"));
    engine.set_mic_source(1, QStringLiteral("mic2"));

    ASSERT_TRUE(levels.wait_blocks(0, 5));
    ASSERT_TRUE(levels.wait_blocks(1, 5));
    const auto rec = record({QStringLiteral("z0"), QStringLiteral("z1"), QStringLiteral("z2")});

    // AUX 1 at 0.5 on zones 0 and 1; AUX 2 at 1.0 mixed into zone 1 only; zone 2 unrouted.
    const double aux1 = mic1 * 0.5 * OUTPUT_PLAYER_GAIN;
    const double aux2 = mic2 * 1.0 * OUTPUT_PLAYER_GAIN;
    EXPECT_NEAR(tone(rec[0], AUX1_HZ), aux1, 0.05 * aux1);
    EXPECT_LT(tone(rec[0], AUX2_HZ), 0.01);
    EXPECT_NEAR(tone(rec[1], AUX1_HZ), aux1, 0.05 * aux1);
    EXPECT_NEAR(tone(rec[1], AUX2_HZ), aux2, 0.05 * aux2);
    EXPECT_LT(peak(channel_of(rec[2], 0)), 1e-3);
    // Both loudspeakers of a routed device play it.
    EXPECT_NEAR(tone(std::vector<float>(rec[0].begin() + 1, rec[0].end()), AUX1_HZ), aux1,
                0.05 * aux1);

    // Level before volume: the mean absolute value of a sine is 2/pi of its peak.
    const auto expected_level
        = [](double amp) { return std::min(10.0 * 2.0 / std::numbers::pi * amp, 1.0); };
    EXPECT_NEAR(levels.last[0].load(), expected_level(mic1), 0.02);
    EXPECT_NEAR(levels.last[1].load(), expected_level(mic2), 0.02);
    EXPECT_EQ(levels.other.load(), 0); // no capture source: no zone levels

    // Output players: 200 + 10 x AUX + zone, each on its own named thread; one capture thread
    // per AUX input.
    ASSERT_NE(engine.mic(0).output(1), nullptr);
    EXPECT_EQ(engine.mic(0).output(0)->idx, 200);
    EXPECT_EQ(engine.mic(0).output(1)->idx, 201);
    EXPECT_EQ(engine.mic(1).output(1)->idx, 211);
    for (const char *name :
         {"zone200-player", "zone201-player", "zone211-player", "mic-0", "mic-1"})
        EXPECT_EQ(count_threads(QString::fromLatin1(name)), 1) << name;

    // A new device restarts the capture: the old thread ends, only one runs.
    engine.set_mic_source(0, QStringLiteral("mic1"));
    ASSERT_TRUE(levels.wait_blocks(0, 3));
    EXPECT_EQ(count_threads(QStringLiteral("mic-0")), 1);

    // Stop: both AUX inputs end and every route goes.
    engine.stop();
    EXPECT_TRUE(engine.mic(0).output_zones().empty());
    EXPECT_TRUE(engine.mic(0).active_zones().empty());
    EXPECT_TRUE(engine.mic(1).active_zones().empty());
    EXPECT_TRUE(eventually([] {
        return count_threads(QStringLiteral("mic-0")) + count_threads(QStringLiteral("mic-1"))
            + count_threads(QStringLiteral("zone200-player"))
            == 0;
    }));
}

TEST_F(MicRoutes, MutedAuxStillReportsItsLevelAndItsZonesHearNothing)
{
    feed_tones();
    AudioEngine engine;
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.mic(1).muted.store(true);
    engine.mic(1).set_zone(2, true, QStringLiteral("z2"));
    engine.set_mic_source(1, QStringLiteral("mic2"));

    ASSERT_TRUE(levels.wait_blocks(1, 5));
    EXPECT_GT(levels.last[1].load(), 0.1f);
    const auto muted = record({QStringLiteral("z2")});
    EXPECT_LT(peak(channel_of(muted[0], 0)), 1e-3);

    // Unmuted, the same route plays from the next blocks on.
    engine.mic(1).muted.store(false);
    const auto unmuted = record({QStringLiteral("z2")});
    EXPECT_GT(tone(unmuted[0], AUX2_HZ), 0.05);
}

TEST_F(MicRoutes, SwitchingAZoneOnTwiceMakesOnePlayerAndOffRemovesIt)
{
    AudioEngine engine;
    engine.start();
    MicChannel &aux = engine.mic(0);

    aux.set_zone(3, true, QStringLiteral("z3"));
    const ZonePlayer *first = aux.output(3);
    ASSERT_NE(first, nullptr);
    aux.set_zone(3, true, QStringLiteral("z0")); // on again: the player stays, with its device
    EXPECT_EQ(aux.output(3), first);
    EXPECT_EQ(first->device_id(), QStringLiteral("z3"));
    EXPECT_EQ(aux.output_zones(), std::vector<int> {3});
    EXPECT_EQ(aux.active_zones(), std::set<int> {3});
    EXPECT_TRUE(eventually([] { return count_threads(QStringLiteral("zone203-player")) == 1; }));

    aux.set_zone(3, false, QStringLiteral("z3"));
    EXPECT_EQ(aux.output(3), nullptr);
    EXPECT_TRUE(aux.active_zones().empty());
    EXPECT_TRUE(eventually([] { return count_threads(QStringLiteral("zone203-player")) == 0; }));

    // A zone without a device gets no route; zone numbers outside 0-3 are ignored.
    aux.set_zone(1, true, QString());
    aux.set_zone(4, true, QStringLiteral("z0"));
    aux.set_zone(-1, true, QStringLiteral("z0"));
    EXPECT_TRUE(aux.output_zones().empty());
    EXPECT_TRUE(aux.active_zones().empty());
}

TEST_F(MicRoutes, RouteFollowsItsZonesDevice)
{
    feed_tones();
    AudioEngine engine;
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.set_zone_device(0, QStringLiteral("z0"));
    engine.mic(0).set_zone(0, true, engine.zone(0).device_id());
    engine.set_mic_source(0, QStringLiteral("mic1"));
    ASSERT_TRUE(levels.wait_blocks(0, 5));
    EXPECT_GT(tone(record({QStringLiteral("z0")})[0], AUX1_HZ), 0.05);

    // The zone moves to z3: so does its route.
    engine.set_zone_device(0, QStringLiteral("z3"));
    EXPECT_EQ(engine.zone(0).device_id(), QStringLiteral("z3"));
    auto moved = record({QStringLiteral("z0"), QStringLiteral("z3")});
    EXPECT_LT(tone(moved[0], AUX1_HZ), 0.005);
    EXPECT_GT(tone(moved[1], AUX1_HZ), 0.05);

    // The zone loses its device: the route stays on but is silent.
    engine.set_zone_device(0, QString());
    EXPECT_EQ(engine.mic(0).active_zones(), std::set<int> {0});
    ASSERT_NE(engine.mic(0).output(0), nullptr);
    EXPECT_TRUE(engine.mic(0).output(0)->device_id().isEmpty());
    moved = record({QStringLiteral("z0"), QStringLiteral("z3")});
    EXPECT_LT(peak(channel_of(moved[0], 0)), 1e-3);
    EXPECT_LT(peak(channel_of(moved[1], 0)), 1e-3);

    // And plays again when the zone gets a device back.
    engine.set_zone_device(0, QStringLiteral("z1"));
    EXPECT_GT(tone(record({QStringLiteral("z1")})[0], AUX1_HZ), 0.05);
}

// The delay from a microphone to a routed zone's device, measured in one recording: the zone's
// device is the very sink whose sound the microphone hears, so every click comes round again,
// scaled by AUX volume x 0.8, one trip later. Prints the figure; only a sanity bound is checked.
TEST_F(MicRoutes, DelayFromMicrophoneToRoutedZoneDevice)
{
    AudioEngine engine;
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
                AudioEngine engine;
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
