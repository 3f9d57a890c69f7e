// The engine's threads on an in-memory endpoint layer: zones that follow their device away and
// back, failed opens retried, and capture threads that stop promptly while a read blocks.
#include "audio/engine/audio_engine.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/fake_endpoint_layer.h"
#include "tests/audio/layers_off.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using test_support::wait_until;
using test_support::wait_with_events;

namespace {

const QString BAR = QStringLiteral("bar");
const QString CABLE = QStringLiteral("cable");
const QString MIC = QStringLiteral("mic");

// Generous: a zone reacts to a device event within milliseconds; this is only the point past
// which the test calls it lost.
constexpr auto SETTLE = 5000ms;

std::shared_ptr<FakeEndpointLayer> layer_with_devices()
{
    auto layer = std::make_shared<FakeEndpointLayer>();
    layer->add_speaker(BAR, QStringLiteral("Bar Speakers"));
    layer->add_speaker(CABLE, QStringLiteral("CABLE Input"));
    layer->add_microphone(MIC, QStringLiteral("Stage Mic"));
    return layer;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST(EngineDevices, ZoneGoesSilentWithItsDeviceAndPlaysAgainWhenItReturns)
{
    auto layer = layer_with_devices();
    AudioEngine engine(layer);
    ZonePlayer &zone = engine.zone(0);
    zone.load_device_id(BAR);
    engine.start();
    const auto playing = [&] {
        return zone.state() == ZonePlayer::State::Playing && layer->running_outputs(BAR) == 1;
    };
    ASSERT_TRUE(wait_until(playing, SETTLE));

    for (int round = 1; round <= 2; ++round) {
        layer->remove_device(BAR);
        EXPECT_TRUE(wait_until([&] { return zone.state() == ZonePlayer::State::Silent; }, SETTLE))
            << round;
        EXPECT_EQ(layer->running_outputs(BAR), 0) << "the dead output is closed";
        layer->add_speaker(BAR, QStringLiteral("Bar Speakers"));
        EXPECT_TRUE(wait_until(playing, SETTLE)) << round;
        EXPECT_EQ(layer->opens(BAR), round + 1);
    }
    engine.stop();
    EXPECT_TRUE(wait_until([&] { return layer->running_outputs(BAR) == 0; }, SETTLE));
}

TEST(EngineDevices, AFailedOpenIsRetriedAtTheNextDeviceEvent)
{
    auto layer = layer_with_devices();
    layer->fail_next_opens(1);
    AudioEngine engine(layer);
    engine.zone(0).load_device_id(BAR);
    engine.start();
    ASSERT_TRUE(
        wait_until([&] { return engine.zone(0).state() == ZonePlayer::State::Silent; }, SETTLE));
    EXPECT_EQ(layer->opens(BAR), 0);
    // Any device event (here another speaker appearing) makes the zone try again.
    layer->add_speaker(QStringLiteral("patio"), QStringLiteral("Patio"));
    EXPECT_TRUE(wait_until(
        [&] {
            return engine.zone(0).state() == ZonePlayer::State::Playing
                && layer->running_outputs(BAR) == 1;
        },
        SETTLE));
}

// A zone's extra delay goes into its output's target: a change reopens the output on the new
// target, the same value changes nothing, and the setting stays within 0-500 ms.
TEST(EngineDevices, ADelayChangeReopensTheOutputOnItsNewTarget)
{
    auto layer = layer_with_devices();
    ZonePlayer zone(0, {}, layer);
    zone.set_delay_ms(40); // before start: only stored
    zone.load_device_id(BAR);
    zone.start();
    ASSERT_TRUE(wait_until([&] { return layer->running_outputs(BAR) == 1; }, SETTLE));
    EXPECT_NEAR(layer->last_target_s(), OutputTiming::zone().target_s + 0.040, 1e-9);

    zone.set_delay_ms(120);
    EXPECT_TRUE(wait_until(
        [&] { return layer->opens(BAR) == 2 && layer->running_outputs(BAR) == 1; }, SETTLE));
    EXPECT_NEAR(layer->last_target_s(), OutputTiming::zone().target_s + 0.120, 1e-9);
    zone.set_delay_ms(120); // the same again reopens nothing
    zone.set_delay_ms(-3);
    EXPECT_EQ(zone.delay_ms(), 0);
    EXPECT_TRUE(wait_until([&] { return layer->opens(BAR) == 3; }, SETTLE));
    EXPECT_NEAR(layer->last_target_s(), OutputTiming::zone().target_s, 1e-9);
    zone.set_delay_ms(9000);
    EXPECT_EQ(zone.delay_ms(), ZonePlayer::MAX_DELAY_MS);
    EXPECT_TRUE(wait_until([&] { return layer->opens(BAR) == 4; }, SETTLE));
    EXPECT_NEAR(layer->last_target_s(), OutputTiming::zone().target_s + 0.5, 1e-9);
    zone.stop();
}

TEST(EngineDevices, AnAuxRoutePlaysAsLateAsItsZone)
{
    // The microphone is mixed into a delayed zone's device by its own output: held by the zone's
    // delay too, a voice stays with the zone's music instead of running ahead of it.
    auto layer = layer_with_devices();
    AudioEngine engine(layer);
    engine.set_zone_device(0, BAR);
    engine.set_zone_delay(0, 150);
    engine.mic(0).set_zone(0, true, BAR); // the engine is not started: only the AUX output opens
    ASSERT_TRUE(wait_until([&] { return layer->running_outputs(BAR) == 1; }, SETTLE));
    const double aux_s = engine.mic(0).output_timing().target_s;
    EXPECT_NEAR(layer->last_target_s(), aux_s + 0.150, 1e-9);

    engine.set_zone_delay(0, 0);
    EXPECT_TRUE(wait_until(
        [&] { return layer->opens(BAR) == 2 && layer->running_outputs(BAR) == 1; }, SETTLE));
    EXPECT_NEAR(layer->last_target_s(), aux_s, 1e-9);
    engine.set_zone_delay(1, 300); // another zone's delay leaves the route alone
    EXPECT_EQ(engine.mic(0).output(0)->delay_ms(), 0);
    engine.mic(0).stop_all();
}

TEST(EngineThreads, StopAndDestructorReturnWhileReadsBlock)
{
    // Capture and both AUX inputs wait in reads that no data will ever end; stop() and the
    // destructor interrupt them. Without that, a read would hold them for ever (the test would
    // time out); the bound is far above the milliseconds it takes, and below the 1.5 s a
    // restart waits for a thread it cannot wake.
    auto layer = layer_with_devices();
    struct Case
    {
        const char *what;
        bool by_destructor;
    };
    for (const Case c : {Case {"stop()", false}, Case {"destructor", true}}) {
        auto engine = std::make_unique<AudioEngine>(layer);
        engine->start();
        engine->set_loopback_source(CABLE);
        engine->set_mic_source(0, MIC);
        engine->set_mic_source(1, MIC);
        const int n = c.by_destructor ? 2 : 0; // recordings opened by the earlier case come first
        ASSERT_TRUE(wait_until(
            [&] {
                const auto loop = layer->recording(CABLE, n / 2);
                const auto a = layer->recording(MIC, n), b = layer->recording(MIC, n + 1);
                return loop && a && b && loop->waiting() == 1 && a->waiting() == 1
                    && b->waiting() == 1;
            },
            SETTLE))
            << c.what;
        const auto t0 = std::chrono::steady_clock::now();
        if (c.by_destructor)
            engine.reset();
        else
            engine->stop();
        EXPECT_LT(seconds_since(t0), 1.4) << c.what;
        EXPECT_EQ(layer->recording(CABLE, n / 2)->waiting(), 0) << c.what;
    }
}

TEST(EngineThreads, ARestartPastAReadThatCannotBeWokenNeverDistributesTwice)
{
    // A layer whose reads ignore interrupt(): the old capture thread outlives the restart's
    // wait. Once its read returns it must not distribute beside its successor. Its block is the
    // louder one, so that a level read with both in the slots would show it.
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto layer = layer_with_devices();
    layer->set_interruptible(false);
    AudioEngine engine(layer);
    std::vector<float> levels;
    QObject::connect(&engine, &AudioEngine::level_signal,
                     [&](int, float level) { levels.push_back(level); });
    engine.start();
    engine.set_loopback_source(CABLE);
    ASSERT_TRUE(wait_until(
        [&] { return layer->recording(CABLE) && layer->recording(CABLE)->waiting() == 1; },
        SETTLE));
    engine.set_loopback_source(CABLE); // waits 1.5 s for the old thread, then goes on
    ASSERT_TRUE(wait_until(
        [&] { return layer->recording(CABLE, 1) && layer->recording(CABLE, 1)->waiting() == 1; },
        SETTLE));

    const auto old_one = layer->recording(CABLE, 0);
    const auto new_one = layer->recording(CABLE, 1);
    old_one->feed(std::vector<float>(2 * 2048, 0.1f));
    ASSERT_TRUE(wait_until([&] { return old_one->reads() == 1; }, SETTLE));
    new_one->feed(std::vector<float>(2 * 2048, 0.03f));
    ASSERT_TRUE(wait_with_events([&] { return levels.size() >= 4; }, SETTLE));
    // Give a stray distribution from the old thread every chance to show, then count.
    EXPECT_FALSE(wait_with_events([&] { return levels.size() > 4; }, 300ms));
    EXPECT_EQ(levels.size(), 4u) << "one block, four zones: only the new thread distributed";
    for (const float level : levels)
        EXPECT_NEAR(level, 0.3f, 1e-5) << "the old thread's louder block was distributed";
    // The new thread's next read cannot be woken either: the cable going ends it.
    layer->remove_device(CABLE);
    engine.stop();
}

TEST(EngineDevices, AnOutputThatPlaysNothingIsOpenedAgainOnce)
{
    // Two ways an open output plays silence with its sound waiting, each closed and opened
    // again once instead of left silent.
    const std::pair<const char *, std::function<void(FakeEndpointLayer &, ZonePlayer &)>> cases[]
        = {
            // The fake output never takes from its ring, as a stream that stopped asking for
            // sound (a server that lost a request under load): its ring stays full for 2 s.
            {"takes no sound",
             [](FakeEndpointLayer &, ZonePlayer &zone) {
                 std::vector<float> piece(2 * 256, 0.25f);
                 for (std::size_t pushed = 0; pushed < ZonePlayer::QUEUE_FRAMES; pushed += 256)
                     zone.push(piece.data(), 256);
             }},
            // Its resets did not make it play again (a server that keeps it dry).
            {"stays dry", [](FakeEndpointLayer &layer, ZonePlayer &) { layer.stick_outputs(BAR); }},
        };
    for (const auto &[what, make_silent] : cases) {
        SCOPED_TRACE(what);
        auto layer = layer_with_devices();
        AudioEngine engine(layer);
        ZonePlayer &zone = engine.zone(0);
        zone.load_device_id(BAR);
        engine.start();
        ASSERT_TRUE(wait_until([&] { return layer->running_outputs(BAR) == 1; }, SETTLE));
        make_silent(*layer, zone);
        EXPECT_TRUE(wait_until([&] { return layer->opens(BAR) == 2; }, SETTLE));
        EXPECT_EQ(layer->running_outputs(BAR), 1) << "the silent output was closed";
        EXPECT_TRUE(wait_until([&] { return zone.output_stats().reopens == 1; }, SETTLE));
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(layer->opens(BAR), 2) << "the new output is kept";
        engine.stop();
    }
}

TEST(EngineDevices, SoundAfterACaptureStalledOnAQuietCablePlaysOnEveryZone)
{
    // A cable nothing plays into, whose recording stalls (the server stopped serving it): the
    // capture opens it again, and the first sound then played into the cable reaches both zones
    // whole, however long the quiet spell before.
    const QString terrace = QStringLiteral("terrace");
    auto layer = layer_with_devices();
    layer->add_speaker(terrace, QStringLiteral("Terrace"));
    AudioEngine engine(layer);
    engine.zone(0).load_device_id(BAR);
    engine.zone(1).load_device_id(terrace);
    engine.start();
    engine.set_loopback_source(CABLE);
    const auto reading = [&](int n) {
        return wait_until(
            [&] {
                return layer->recording(CABLE, n) && layer->recording(CABLE, n)->waiting() == 1;
            },
            SETTLE);
    };
    ASSERT_TRUE(reading(0));
    layer->recording(CABLE, 0)->fail("recording stalled: no sound for 5000 ms; reopening");
    ASSERT_TRUE(reading(1)) << "the stalled capture was opened again";

    layer->recording(CABLE, 1)->feed(std::vector<float>(2 * 2048, 0.25f));
    for (int z : {0, 1}) {
        EXPECT_TRUE(wait_until(
            [&] {
                const auto ring = engine.zone(z)._q();
                return ring && ring->frames_available() == 2048;
            },
            SETTLE))
            << "zone " << z;
    }
    engine.stop();
}
