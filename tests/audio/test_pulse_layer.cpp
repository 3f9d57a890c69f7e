// The PulseAudio endpoint layer against a private server: one connection for the engine's
// outputs and one for each recording, devices followed through the server's events, and time
// limits when the server stops answering.
#include "audio/backend/portaudio/portaudio_endpoint_layer.h"
#include "audio/backend/pulse/pulse_context.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/backend/pulse/pulse_output.h"
#include "audio/backend/pulse/pulse_recorder.h"
#include "audio/engine/audio_engine.h"
#include "audio/network/network_speakers.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/layers_off.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::PulseServer;
using test_support::wait_until;

namespace {

// Far above what each step takes; only the point past which the test calls it lost.
constexpr auto SETTLE = 8000ms;

class PulseLayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << "no private PulseAudio server: " << server.error().toStdString();
    }
    // Lines of `pactl list <what> short`.
    int count(const char *what)
    {
        const QString out = server.pactl(
            {QStringLiteral("list"), QString::fromLatin1(what), QStringLiteral("short")});
        return out.isEmpty() ? 0 : int(out.split(QLatin1Char('\n')).size());
    }
    // Clients of the server that are this program.
    int our_clients()
    {
        const QString out = server.pactl({QStringLiteral("list"), QStringLiteral("clients")});
        return int(out.count(QStringLiteral("application.name = \"Velmora\"")));
    }

    PulseServer server;
};

// Keeps the server stopped (SIGSTOP) for its scope: it accepts nothing and answers nothing.
class Frozen
{
public:
    explicit Frozen(qint64 pid) : _pid(pid) { ::kill(pid_t(pid), SIGSTOP); }
    ~Frozen() { ::kill(pid_t(_pid), SIGCONT); }

private:
    qint64 _pid;
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST_F(PulseLayer, TheEngineIsOneClientForItsOutputsAndOneForEachRecording)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    server.add_null_sink(QStringLiteral("terrace"), QStringLiteral("Terrace"), 44100);
    server.add_cable();
    server.add_sine_source(QStringLiteral("mic"), QStringLiteral("Stage Mic"), 440);
    // The cable's remapped recording side is itself a recording of the cable's monitor.
    const int clients = our_clients(), outputs = count("sink-inputs"),
              recordings = count("source-outputs");

    AudioEngine engine(std::make_shared<PulseEndpointLayer>());
    engine.zone(0).load_device_id(QStringLiteral("bar"));
    engine.zone(1).load_device_id(QStringLiteral("terrace"));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
    engine.set_mic_source(0, QStringLiteral("mic"));
    engine.mic(0).set_zone(1, true, QStringLiteral("terrace"));
    EXPECT_EQ(engine.get_speakers().size(), 3);
    EXPECT_EQ(engine.get_microphones().size(), 2); // the cable's recording side and the mic

    // Three outputs (two zones, one AUX route) on one client, two recordings (capture, AUX) on
    // one client each.
    EXPECT_TRUE(wait_until(
        [&] {
            return count("sink-inputs") - outputs == 3 && count("source-outputs") - recordings == 2;
        },
        SETTLE))
        << count("sink-inputs") - outputs << " outputs, " << count("source-outputs") - recordings
        << " recordings";
    EXPECT_EQ(our_clients() - clients, 3);
    engine.stop();
    // The recordings' connections end with them; the layer's stays.
    EXPECT_TRUE(wait_until(
        [&] {
            return count("sink-inputs") == outputs && count("source-outputs") == recordings
                && our_clients() - clients == 1;
        },
        SETTLE))
        << our_clients() - clients << " clients";
}

TEST_F(PulseLayer, AZoneFollowsItsDeviceAwayAndBackThroughServerEvents)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    int patio = server.add_null_sink(QStringLiteral("patio"), QStringLiteral("Patio"));
    auto layer = std::make_shared<PulseEndpointLayer>();
    ASSERT_TRUE(layer->available());
    AudioEngine engine(layer);
    engine.zone(0).load_device_id(QStringLiteral("patio"));
    engine.start();
    const auto state = [&] { return engine.zone(0).state(); };
    ASSERT_TRUE(wait_until([&] { return state() == ZonePlayer::State::Playing; }, SETTLE));

    const std::uint64_t events = layer->device_events();
    ASSERT_TRUE(server.unload_module(patio));
    EXPECT_TRUE(wait_until([&] { return state() == ZonePlayer::State::Silent; }, SETTLE));
    EXPECT_GT(layer->device_events(), events) << "the removal came as an event";
    patio = server.add_null_sink(QStringLiteral("patio"), QStringLiteral("Patio"));
    EXPECT_TRUE(wait_until(
        [&] { return state() == ZonePlayer::State::Playing && count("sink-inputs") == 1; },
        SETTLE));
    engine.stop();
}

TEST_F(PulseLayer, AServerThatStopsAnsweringNeverHoldsACallForLong)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    PulseEndpointLayer layer;
    ASSERT_TRUE(layer.available());
    auto recorder = layer.open_loopback(QStringLiteral("bar"), 48000, 2);
    {
        const Frozen frozen(server.pid());
        // Each call gives up at its time limit (2 s); the bound leaves room for a slow machine.
        const std::pair<const char *, std::function<bool()>> calls[] = {
            {"speakers", [&] { return layer.speakers().has_value(); }},
            {"microphones", [&] { return layer.microphones().has_value(); }},
            {"speaker_name", [&] { return layer.speaker_name(QStringLiteral("bar")).has_value(); }},
        };
        for (const auto &[what, answered] : calls) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_FALSE(answered()) << what;
            EXPECT_LT(seconds_since(t0), 6.0) << what;
        }
        // A read that waits for sound that never comes ends when it is interrupted.
        std::jthread stopper([&](std::stop_token stop) {
            if (!stop.stop_requested())
                std::this_thread::sleep_for(200ms);
            recorder->interrupt();
        });
        // Reads served from what was recorded before the freeze return at once; the first one
        // that has to wait ends with the interrupt.
        std::vector<float> block(2 * 2048);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(for (;;) recorder->record(block.data(), 2048), EndpointError);
        EXPECT_LT(seconds_since(t0), 6.0);
    }
    // The server answers again: so does the layer.
    EXPECT_TRUE(wait_until([&] { return layer.speakers().has_value(); }, SETTLE));
}

TEST_F(PulseLayer, StoppingNeverWaitsForAServerThatDoesNotAnswer)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    server.add_cable();
    server.add_sine_source(QStringLiteral("mic"), QStringLiteral("Stage Mic"), 440);
    auto layer = std::make_shared<PulseEndpointLayer>();
    ASSERT_TRUE(layer->available());
    auto engine = std::make_unique<AudioEngine>(layer);
    double stopping_s = 0.0;
    {
        const Frozen frozen(server.pid());
        // Every thread starts a wait on the server: the zone's look-up and open, the capture's
        // and the AUX input's opens. Each would give up only at its time limit (2-3 s).
        engine->zone(0).load_device_id(QStringLiteral("bar"));
        engine->start();
        engine->set_loopback_source(QStringLiteral("cable"));
        engine->set_mic_source(0, QStringLiteral("mic"));
        std::this_thread::sleep_for(100ms);
        const auto t0 = std::chrono::steady_clock::now();
        engine->stop();
        engine.reset(); // joins the zone's thread
        stopping_s = seconds_since(t0);
    }
    // The waits end on the stop request (the bound leaves room for a slow machine).
    std::printf("[  FIGURE  ] stop and destruction took %.3f s\n", stopping_s);
    EXPECT_LT(stopping_s, 1.0);
}

TEST_F(PulseLayer, AStopRequestEndsEveryWaitOnAServerThatDoesNotAnswer)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    server.add_sine_source(QStringLiteral("mic"), QStringLiteral("Stage Mic"), 440);
    auto layer = std::make_shared<PulseEndpointLayer>();
    ASSERT_TRUE(layer->available());
    // The stream layer hands its look-ups and microphones on to the endpoint layer, token and all.
    PortAudioEndpointLayer streams(layer);
    const std::shared_ptr<PulseContext> context = PulseContext::make();
    const auto ring = std::make_shared<ZoneRing>(16, 16 * 1024);
    const QString bar = QStringLiteral("bar"), mic = QStringLiteral("mic");
    // Each gives up (false) or throws; without the stop each would wait its time limit (2-6 s).
    using Call = std::function<bool(std::stop_token)>;
    const auto opens = [](auto open) -> Call {
        return [open](std::stop_token stop) {
            EXPECT_THROW(open(stop), EndpointError);
            return false;
        };
    };
    const std::pair<const char *, Call> calls[] = {
        {"speakers", [&](std::stop_token s) { return layer->speakers(s).has_value(); }},
        {"microphones", [&](std::stop_token s) { return layer->microphones(s).has_value(); }},
        {"speaker_name",
         [&](std::stop_token s) { return layer->speaker_name(bar, s).has_value(); }},
        {"open_output",
         opens([&](std::stop_token s) { layer->open_output(bar, ring, OutputTiming::zone(), s); })},
        {"open_loopback",
         opens([&](std::stop_token s) { layer->open_loopback(bar, 48000, 2, s); })},
        {"open_microphone",
         opens([&](std::stop_token s) { layer->open_microphone(mic, 48000, 1, s); })},
        {"stream layer speakers",
         [&](std::stop_token s) { return streams.speakers(s).has_value(); }},
        {"stream layer speaker_name",
         [&](std::stop_token s) { return streams.speaker_name(bar, s).has_value(); }},
        {"stream layer open_microphone",
         opens([&](std::stop_token s) { streams.open_microphone(mic, 48000, 1, s); })},
        {"connecting", opens([](std::stop_token s) { PulseContext::make({}, {}, s); })},
        {"a stream getting ready", opens([&](std::stop_token s) {
             PulseRecorder(context, "bar.monitor", 48000, 2, 512, "test", 0.0, s);
         })},
        // The network speaker keeper's wait for a tunnel it loaded (6 s, its requests aside).
        {"a tunnel's sink coming up",
         [&](std::stop_token s) {
             return NetworkSpeakers::wait_for_sink(*context, QStringLiteral("velmora_net_x"), s);
         }},
    };
    const Frozen frozen(server.pid());
    for (const auto &[what, answered] : calls) {
        std::stop_source source;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(100ms);
            source.request_stop();
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(answered(source.get_token())) << what;
        // The bound leaves room for a slow machine.
        EXPECT_LT(seconds_since(t0), 1.0) << what;
    }
}

// Opens given up before the server answered them (a server held up on a busy machine, or the
// opening thread told to stop) leave no stream behind once it answers. Left alone, the server
// creates them late and they live on unseen: on PipeWire such a leftover recording beside the
// capture starved it to rare trickles, and every zone stayed silent with music on the cable.
TEST_F(PulseLayer, AnOpenGivenUpBeforeTheServerAnsweredLeavesNoStreamBehind)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    const int outputs = count("sink-inputs"), recordings = count("source-outputs");
    const std::shared_ptr<PulseContext> context = PulseContext::make();
    const auto ring = std::make_shared<ZoneRing>(16, 16 * 1024);
    const OutputTiming timing = OutputTiming::zone();
    const auto record = [&](std::stop_token stop) {
        PulseRecorder(context, "bar.monitor", 48000, 2, 512, "test", 0.0, std::move(stop));
    };
    std::stop_source given_up;
    given_up.request_stop();
    {
        const Frozen frozen(server.pid());
        EXPECT_THROW(record(given_up.get_token()), EndpointError);
        EXPECT_THROW(PulseOutput(context, "bar", 48000, 0.0, timing.buffer_s, timing.request_s,
                                 std::make_unique<ClockFollower>(ring, 48000, timing),
                                 given_up.get_token()),
                     EndpointError);
    }
    // The server answers a connection's requests in order: once this stream is ready, it has
    // created the two above, and they have had their answers.
    record({});
    EXPECT_TRUE(wait_until(
        [&] { return count("sink-inputs") == outputs && count("source-outputs") == recordings; },
        SETTLE))
        << count("sink-inputs") - outputs << " outputs, " << count("source-outputs") - recordings
        << " recordings left";
}

// An output that runs dry (its loop held up for 0.4 s) plays on once it is written again, and is
// not reset for it: the watch for a stream that stays dry is on PipeWire's pulse server alone,
// which announces the start after an underflow (PulseAudio announces none: there every
// underflow would look stuck).
TEST_F(PulseLayer, AnOutputThatRunsDryAndPlaysAgainIsNotReset)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    const std::shared_ptr<PulseContext> context = PulseContext::make();
    const auto ring = std::make_shared<ZoneRing>(16, 16 * 1024);
    const OutputTiming timing = OutputTiming::zone();
    std::jthread feeder([&](std::stop_token stop) {
        std::vector<float> piece(2 * 512);
        std::size_t n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < 512; ++i, ++n)
                piece[2 * i] = piece[2 * i + 1] = 0.5f * float(std::sin(0.13 * double(n)));
            const auto now = std::chrono::steady_clock::now();
            ring->try_push(
                piece.data(), 512,
                std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                    .count());
            next += std::chrono::microseconds(512 * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
    });
    PulseOutput output(context, "bar", 48000, 0.0, timing.buffer_s, timing.request_s,
                       std::make_unique<ClockFollower>(ring, 48000, timing), {});
    EXPECT_EQ(context->pipewire(), server.pipewire());
    std::this_thread::sleep_for(1s);
    {
        const PulseContext::Lock held(*context);
        std::this_thread::sleep_for(400ms);
    }
    // PulseAudio's null sink need not report the underflow; PipeWire's does.
    if (server.pipewire()) {
        EXPECT_TRUE(wait_until([&] { return output.underflows() >= 1; }, SETTLE));
    }
    std::this_thread::sleep_for(1500ms);
    // A watch that took every underflow for a stuck stream would reset it every 100 ms while it
    // plays; one reset is a start announced late on a loaded machine.
    EXPECT_LE(output.dry_resets(), 1u);
    EXPECT_TRUE(output.ok());
}
