// Zones with sources of their own, through a private sound server: each zone plays its own
// source's tone and no other (a second cable, a microphone, two sources on one device mixed by
// the server), a switch while playing fades without a click, and a source that goes silences its
// zones until it returns, after which a source nobody plays any more stops recording.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/base/zone_source.h"
#include "audio/engine/audio_engine.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
const QString CABLE = QStringLiteral("cable");
const QString CABLE_B = QStringLiteral("cable_b");
// A line input: a source that is no monitor, fed through its own null sink ("line").
const QString LINE = QStringLiteral("line");
const QString LINE_IN = QStringLiteral("line_in");
constexpr int MIC_HZ = 700;

class SoundWorld : public ::testing::Environment
{
public:
    static inline PulseServer *server = nullptr;
    static inline int cable_b_module = -1;

    void SetUp() override
    {
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable(RATE);
        cable_b_module = add_cable_b();
        for (const char *zone : {"z1", "z2", "z3", "z4"})
            server->add_null_sink(QString::fromLatin1(zone),
                                  QStringLiteral("Zone %1").arg(QString::fromLatin1(zone)), RATE);
        server->add_null_sink(LINE, QStringLiteral("Line Feed"), RATE);
        server->load_module(QStringLiteral("module-remap-source"),
                            {QStringLiteral("master=line.monitor"),
                             QStringLiteral("source_name=") + LINE_IN,
                             QStringLiteral("source_properties='device.description=\"Line In\"'")});
    }
    void TearDown() override
    {
        delete server;
        server = nullptr;
    }
    static int add_cable_b()
    {
        return server->add_null_sink(CABLE_B, QStringLiteral("CABLE B Input"), RATE);
    }
};

class ZoneSourcesSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!SoundWorld::server || !SoundWorld::server->running())
            GTEST_SKIP() << "no private sound server: "
                         << (SoundWorld::server ? SoundWorld::server->error().toStdString()
                                                : std::string());
        ASSERT_GE(SoundWorld::cable_b_module, 0);
    }
    void TearDown() override { engine.stop(); }
    PulseServer &server() { return *SoundWorld::server; }

    void start(std::initializer_list<const ZonePlayer *> ready)
    {
        engine.start();
        engine.set_loopback_source(CABLE);
        ASSERT_TRUE(wait_zones_ready(ready));
    }
    // The recording streams on `sink`'s monitor now (-1 when pactl fails).
    int recordings_of(const QString &sink)
    {
        bool ok = false;
        const QString sources = server().pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &ok);
        QString index;
        for (const QString &line : sources.split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() > 1 && f[1] == sink + QStringLiteral(".monitor"))
                index = f[0];
        }
        const QString outputs = server().pactl(
            {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
            &ok);
        if (!ok || index.isEmpty())
            return -1;
        int n = 0;
        for (const QString &line : outputs.split(QLatin1Char('\n'))) {
            const QStringList f = line.split(QLatin1Char('\t'));
            n += f.size() > 1 && f[1] == index;
        }
        return n;
    }

    AudioEngine engine {std::make_shared<PulseEndpointLayer>()};
};

// The tone at `hz` in the left channel of a recording, at its loudest in 100 ms windows.
double tone(const std::vector<float> &stereo, double hz)
{
    return window_amplitude(channel_of(stereo, 0), RATE, hz, 0.75, 4800, 0.003);
}

} // namespace

TEST_F(ZoneSourcesSound, EachZonePlaysItsOwnSourceAndNoOther)
{
    const QString z1 = QStringLiteral("z1"), z3 = QStringLiteral("z3"), z4 = QStringLiteral("z4");
    for (int i = 0; i < 4; ++i)
        engine.zone(i).volume = 1.0f;
    engine.zone(0).load_device_id(z1);
    // Zones 1 and 2 share a device with different sources: two streams, mixed by the server.
    engine.zone(1).load_device_id(z3);
    engine.zone(2).load_device_id(z3);
    engine.zone(2).set_source_id(CABLE_B);
    engine.zone(3).load_device_id(z4);
    engine.zone(3).set_source_id(zone_source::microphone(LINE_IN));
    start({&engine.zone(0), &engine.zone(1), &engine.zone(2), &engine.zone(3)});

    SourceRecorder r1(server(), z1 + QStringLiteral(".monitor"));
    SourceRecorder r3(server(), z3 + QStringLiteral(".monitor"));
    SourceRecorder r4(server(), z4 + QStringLiteral(".monitor"));
    ASSERT_TRUE(r1.started() && r3.started() && r4.started());
    SinkPlayer main_player(server(), CABLE, two_tone(2.0, RATE, 440, 440, 0.3f));
    SinkPlayer b_player(server(), CABLE_B, two_tone(2.0, RATE, 1000, 1000, 0.3f));
    SinkPlayer line_player(server(), LINE, two_tone(2.0, RATE, MIC_HZ, MIC_HZ, 0.5f));
    ASSERT_TRUE(main_player.wait(20000) && b_player.wait(20000) && line_player.wait(20000));
    EXPECT_TRUE(wait_played_out({&r1, &r3, &r4}));
    const auto rec1 = r1.stop(), rec3 = r3.stop(), rec4 = r4.stop();

    struct Want
    {
        const char *what;
        const std::vector<float> &rec;
        double at_440, at_1000, at_mic;
    };
    const Want wants[] = {
        {"zone 0: the main cable only", rec1, 0.3, 0.0, 0.0},
        {"zones 1 and 2 on one device: both cables", rec3, 0.3, 0.3, 0.0},
        {"zone 3: the microphone only", rec4, 0.0, 0.0, 0.5},
    };
    for (const Want &w : wants) {
        const double got[] = {tone(w.rec, 440), tone(w.rec, 1000), tone(w.rec, MIC_HZ)};
        const double want[] = {w.at_440, w.at_1000, w.at_mic};
        std::printf("[  FIGURE  ] %s: 440 Hz %.3f, 1000 Hz %.3f, %d Hz %.3f\n", w.what, got[0],
                    got[1], MIC_HZ, got[2]);
        for (int k = 0; k < 3; ++k) {
            if (want[k] > 0)
                EXPECT_NEAR(got[k], want[k], 0.05 * want[k]) << w.what << ", tone " << k;
            else
                EXPECT_LT(got[k], 0.015) << w.what << ", tone " << k; // above the others' leakage
        }
    }
}

TEST_F(ZoneSourcesSound, ASwitchWhilePlayingFadesWithoutAClick)
{
    const QString z1 = QStringLiteral("z1"), z2 = QStringLiteral("z2");
    engine.zone(0).load_device_id(z1);
    engine.zone(0).volume = 1.0f;
    // Zone 1 keeps the second cable's capture running, as in a venue where it plays somewhere.
    engine.zone(1).load_device_id(z2);
    engine.zone(1).set_source_id(CABLE_B);
    start({&engine.zone(0), &engine.zone(1)});

    SourceRecorder cable(server(), CABLE + QStringLiteral(".monitor"));
    SourceRecorder zone(server(), z1 + QStringLiteral(".monitor"));
    ASSERT_TRUE(cable.started() && zone.started());
    // One frequency at two levels: the continuity check sees the whole take, and the level says
    // which source plays.
    SinkPlayer main_player(server(), CABLE, two_tone(6.0, RATE, 997, 997, 0.5f));
    SinkPlayer b_player(server(), CABLE_B, two_tone(6.0, RATE, 997, 997, 0.3f));
    ASSERT_TRUE(wait_until([&] { return zone.sounding(1.5); }, 5s));
    engine.set_zone_source(0, CABLE_B);
    std::this_thread::sleep_for(1500ms);
    engine.set_zone_source(0, QString());
    ASSERT_TRUE(main_player.wait(20000) && b_player.wait(20000));
    EXPECT_TRUE(wait_played_out({&cable, &zone}));
    const auto zone_rec = channel_of(zone.stop(), 0);
    const Continuity ref = continuity_check(channel_of(cable.stop(), 0), RATE);
    const Continuity c = continuity_check(zone_rec, RATE);

    // The two switches: the levels between them.
    std::vector<double> levels;
    for (std::size_t at = c.from; at + 4800 <= c.from + std::size_t(c.seconds * RATE); at += 4800)
        levels.push_back(
            rms(std::vector<float>(zone_rec.begin() + long(at), zone_rec.begin() + long(at + 4800)))
            * std::sqrt(2.0));
    int on_b = 0;
    for (const double l : levels)
        on_b += l > 0.27 && l < 0.33;
    std::size_t gap_frames = 0;
    for (const auto &[from, to] : c.gaps)
        gap_frames += to - from;
    std::printf("[  FIGURE  ] %s: a source switched twice while playing: %d clicks (the cable "
                "%d), %d gap windows (%.0f ms in all), %d of %zu 100 ms windows at the second "
                "source's level\n",
                server().pipewire() ? "PipeWire" : "PulseAudio", c.clicks, ref.clicks,
                c.gap_windows, 1000.0 * double(gap_frames) / RATE, on_b, levels.size());
    EXPECT_LE(c.clicks, glitch_allowance(ref, 1)) << "the fades have no edge";
    EXPECT_GE(on_b, 10) << "the second source played for about 1.5 s";
    EXPECT_LE(c.gap_windows, 20) << "each switch's silence is short";
}

TEST_F(ZoneSourcesSound, ASourceThatGoesSilencesItsZonesUntilItReturns)
{
    const QString z1 = QStringLiteral("z1"), z2 = QStringLiteral("z2");
    engine.zone(0).load_device_id(z1);
    engine.zone(0).set_source_id(CABLE_B);
    engine.zone(1).load_device_id(z2);
    start({&engine.zone(0), &engine.zone(1)});
    ASSERT_TRUE(wait_until([&] { return recordings_of(CABLE_B) == 1; }, 5s));

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(server().unload_module(SoundWorld::cable_b_module));
    SoundWorld::cable_b_module = -1;
    const bool silent
        = wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Silent; }, 5s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(silent);
    EXPECT_NE(out.find("[Source cable_b] "), std::string::npos) << out;
    EXPECT_EQ(engine.zone(1).state(), ZonePlayer::State::Playing) << "the main source plays on";

    SoundWorld::cable_b_module = SoundWorld::add_cable_b();
    ASSERT_GE(SoundWorld::cable_b_module, 0);
    ASSERT_TRUE(
        wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Playing; }, 10s));
    ASSERT_TRUE(wait_zones_ready({&engine.zone(0)}));
    SourceRecorder zone(server(), z1 + QStringLiteral(".monitor"));
    ASSERT_TRUE(zone.started());
    SinkPlayer b_player(server(), CABLE_B, two_tone(1.5, RATE, 1000, 1000, 0.3f));
    ASSERT_TRUE(b_player.wait(20000));
    EXPECT_TRUE(wait_played_out({&zone}));
    EXPECT_NEAR(tone(zone.stop(), 1000), 0.3 * 0.8, 0.03) << "it plays again by itself";

    // Nobody plays it any more: its recording stops.
    const auto t0 = std::chrono::steady_clock::now();
    engine.set_zone_source(0, QString());
    EXPECT_TRUE(wait_until([&] { return recordings_of(CABLE_B) == 0; }, 5s));
    std::printf(
        "[  FIGURE  ] %s: an unused source stopped recording %.0f ms after the switch\n",
        server().pipewire() ? "PipeWire" : "PulseAudio",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SoundWorld);
    return RUN_ALL_TESTS();
}
