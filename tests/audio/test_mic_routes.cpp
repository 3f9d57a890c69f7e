// AUX routes with real sound: gains, mute, routing on and off, routes following their zone.
#include "tests/audio/test_mic_fixture.h"

#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/mic_channel.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>

using namespace mic_test;

namespace {

TEST_F(MicSound, RoutedZonesPlayAuxAtItsVolumeTimesOutputGainAndOthersNothing)
{
    feed_tones();
    const double mic1 = mic_amplitude(QStringLiteral("mic1"), AUX1_HZ);
    const double mic2 = mic_amplitude(QStringLiteral("mic2"), AUX2_HZ);
    ASSERT_GT(mic1, 0.05);
    ASSERT_GT(mic2, 0.05);
    // What the buses carry before, the yardstick of each take's own bus recording (on PipeWire a
    // microphone is 3 dB above its bus: see the fixture).
    const double bus1 = mic_amplitude(QStringLiteral("micbus1.monitor"), AUX1_HZ);
    const double bus2 = mic_amplitude(QStringLiteral("micbus2.monitor"), AUX2_HZ);

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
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
    // The microphones' own signal is recorded in the same take: when it falls short (its
    // player stalled on a loaded machine), the take tells nothing of the gains and is taken
    // again, up to three times.
    std::vector<std::vector<float>> rec;
    for (int take = 1; take <= 3; ++take) {
        rec = record({QStringLiteral("z0"), QStringLiteral("z1"), QStringLiteral("z2"),
                      QStringLiteral("micbus1"), QStringLiteral("micbus2")},
                     {QStringLiteral("z0"), QStringLiteral("z1"), QStringLiteral("micbus1"),
                      QStringLiteral("micbus2")});
        const double in1 = tone(rec[3], AUX1_HZ), in2 = tone(rec[4], AUX2_HZ);
        std::printf("[  FIGURE  ] take %d: microphones' buses as played %.4f and %.4f (%.4f and "
                    "%.4f before)\n",
                    take, in1, in2, bus1, bus2);
        if (in1 > 0.97 * bus1 && in2 > 0.97 * bus2)
            break;
    }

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

    // No device: no capture thread; the routes keep their output players, which play silence.
    engine.set_mic_source(0, QString());
    EXPECT_TRUE(wait_until([] { return count_threads(QStringLiteral("mic-0")) == 0; }, 5s));
    EXPECT_EQ(engine.mic(0).output_zones(), (std::vector<int> {0, 1}));
    // What the capture queued before it ended plays out first.
    EXPECT_TRUE(wait_until(
        [&] {
            const auto ring = engine.mic(0).output(0)->_q();
            return !ring || ring->frames_available() == 0;
        },
        5s));
    EXPECT_LT(tone(record({QStringLiteral("z0")})[0], AUX1_HZ), 0.005);

    // Stop: both AUX inputs end and every route goes.
    engine.stop();
    EXPECT_TRUE(engine.mic(0).output_zones().empty());
    EXPECT_TRUE(engine.mic(0).active_zones().empty());
    EXPECT_TRUE(engine.mic(1).active_zones().empty());
    EXPECT_TRUE(wait_until(
        [] {
            return count_threads(QStringLiteral("mic-0")) + count_threads(QStringLiteral("mic-1"))
                + count_threads(QStringLiteral("zone200-player"))
                == 0;
        },
        5s));
}

TEST_F(MicSound, MutedAuxStillReportsItsLevelAndItsZonesHearNothing)
{
    feed_tones();
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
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
    const auto unmuted = record({QStringLiteral("z2")}, {QStringLiteral("z2")});
    EXPECT_GT(tone(unmuted[0], AUX2_HZ), 0.05);
}

TEST_F(MicSound, SwitchingAZoneOnTwiceMakesOnePlayerAndOffRemovesIt)
{
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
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
    EXPECT_TRUE(
        wait_until([] { return count_threads(QStringLiteral("zone203-player")) == 1; }, 5s));

    aux.set_zone(3, false, QStringLiteral("z3"));
    EXPECT_EQ(aux.output(3), nullptr);
    EXPECT_TRUE(aux.active_zones().empty());
    EXPECT_TRUE(
        wait_until([] { return count_threads(QStringLiteral("zone203-player")) == 0; }, 5s));

    // A zone without a device gets no route; zone numbers outside 0-3 are ignored.
    aux.set_zone(1, true, QString());
    aux.set_zone(4, true, QStringLiteral("z0"));
    aux.set_zone(-1, true, QStringLiteral("z0"));
    EXPECT_TRUE(aux.output_zones().empty());
    EXPECT_TRUE(aux.active_zones().empty());
}

TEST_F(MicSound, RouteFollowsItsZonesDevice)
{
    feed_tones();
    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    LevelProbe levels;
    levels.attach(engine);
    engine.start();
    engine.set_zone_device(0, QStringLiteral("z0"));
    engine.mic(0).set_zone(0, true, engine.zone(0).device_id());
    engine.set_mic_source(0, QStringLiteral("mic1"));
    ASSERT_TRUE(levels.wait_blocks(0, 5));
    EXPECT_GT(tone(record({QStringLiteral("z0")}, {QStringLiteral("z0")})[0], AUX1_HZ), 0.05);

    // The zone moves to z3: so does its route.
    engine.set_zone_device(0, QStringLiteral("z3"));
    EXPECT_EQ(engine.zone(0).device_id(), QStringLiteral("z3"));
    auto moved = record({QStringLiteral("z0"), QStringLiteral("z3")}, {QStringLiteral("z3")});
    EXPECT_LT(tone(moved[0], AUX1_HZ), 0.005);
    EXPECT_GT(tone(moved[1], AUX1_HZ), 0.05);

    // The zone loses its device: the route stays on but is silent.
    engine.set_zone_device(0, QString());
    EXPECT_EQ(engine.mic(0).active_zones(), std::set<int> {0});
    ASSERT_NE(engine.mic(0).output(0), nullptr);
    EXPECT_TRUE(engine.mic(0).output(0)->device_id().isEmpty());
    // Its player on z3 has ended (and its stream with it).
    EXPECT_TRUE(
        wait_until([] { return count_threads(QStringLiteral("zone200-player")) == 0; }, 5s));
    moved = record({QStringLiteral("z0"), QStringLiteral("z3")});
    EXPECT_LT(peak(channel_of(moved[0], 0)), 1e-3);
    EXPECT_LT(peak(channel_of(moved[1], 0)), 1e-3);

    // And plays again when the zone gets a device back.
    engine.set_zone_device(0, QStringLiteral("z1"));
    EXPECT_GT(tone(record({QStringLiteral("z1")}, {QStringLiteral("z1")})[0], AUX1_HZ), 0.05);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
