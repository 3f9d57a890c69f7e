// Sound quality through real zones: a steady 997 Hz sine through the cable, each zone recorded
// from its device's monitor and checked for clicks and gaps (equaliser settings on 48000 and
// 44100 Hz zones, a moving volume, mute and unmute), and the equaliser's response measured
// against a zone without it. Runs on the endpoint path and (with VELMORA_STREAM_LAYER=portaudio)
// on the PortAudio path, where the zone converts the rate itself.
#include "audio/backend/audio_devices.h"
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/dsp/zone_equaliser.h"
#include "audio/engine/audio_engine.h"
#include "tests/audio/zone_ready.h"
#include "tests/support/continuity.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

constexpr int RATE = 48000;
constexpr double TONE_HZ = 997.0;
// Zone devices: two at 48000 Hz and two at 44100 Hz.
const std::array<const char *, 4> SINKS {"z48a", "z44a", "z48b", "z44b"};
const std::array<int, 4> SINK_RATES {48000, 44100, 48000, 44100};

class SoundWorld : public ::testing::Environment
{
public:
    static inline PulseServer *server = nullptr;

    void SetUp() override
    {
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable(RATE);
        std::vector<std::pair<QString, QString>> pcms {
            {QStringLiteral("CABLE Output (Test Cable)"), QStringLiteral("cable_out")}};
        for (std::size_t i = 0; i < SINKS.size(); ++i) {
            const QString name = QString::fromLatin1(SINKS[i]);
            const QString description = QStringLiteral("Zone Speakers %1").arg(i + 1);
            server->add_null_sink(name, description, SINK_RATES[i]);
            pcms.emplace_back(description, name);
        }
        server->write_asoundrc(pcms);
    }
    void TearDown() override
    {
        delete server;
        server = nullptr;
    }
};

struct Eq
{
    float bass, mid, treble;
};

std::string describe(const Eq &e)
{
    char text[64];
    std::snprintf(text, sizeof text, "bass %+.1f mid %+.1f treble %+.1f", e.bass, e.mid, e.treble);
    return text;
}

// Both channels of one recording.
struct Recorded
{
    Continuity left, right;
    int clicks() const { return left.clicks + right.clicks; }
};

// A loaded machine (CI runs the suite two at a time on two cores) now and then starves a player
// for a block: a dropout, with hard edges of its own, on a zone or on the cable itself. A fault
// of the path repeats at every block instead (23 times a second), or at every mute edge. So
// clicks next to a dropout do not count, and each zone may have the glitches of the cable's own
// recording in the same take and one stray click per channel more.
constexpr int STRAY = 1;

int in_sound(const Recorded &r)
{
    return std::max(r.left.clicks_in_sound, r.right.clicks_in_sound);
}

int allowance(const Recorded &reference)
{
    return std::max(glitch_allowance(reference.left, STRAY),
                    glitch_allowance(reference.right, STRAY));
}

class Continuous : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!SoundWorld::server || !SoundWorld::server->running())
            GTEST_SKIP() << "no private PulseAudio server: "
                         << (SoundWorld::server ? SoundWorld::server->error().toStdString()
                                                : std::string());
        ASSERT_TRUE(PulseEndpointLayer().available());
        for (int i = 0; i < 4; ++i) {
            engine.zone(i).load_device_id(QString::fromLatin1(SINKS[std::size_t(i)]));
            engine.zone(i).volume = 1.0f;
        }
    }
    void TearDown() override { engine.stop(); }

    void start_engine()
    {
        engine.start();
        engine.load_loopback_source(QStringLiteral("cable"));
        engine._restart_loopback();
        ASSERT_TRUE(
            wait_zones_ready({&engine.zone(0), &engine.zone(1), &engine.zone(2), &engine.zone(3)}));
    }

    // Plays `seconds` of the tone (peak `amp`) into the cable while `during` runs on this
    // thread, and checks what the cable and each zone played.
    void play(double seconds, float amp, const std::function<void()> &during = {})
    {
        play_signal(two_tone(seconds, RATE, TONE_HZ, TONE_HZ, amp), during);
    }

    void play_signal(const std::vector<float> &signal, const std::function<void()> &during = {})
    {
        SourceRecorder cable(*SoundWorld::server, QStringLiteral("cable.monitor"));
        std::vector<std::unique_ptr<SourceRecorder>> zones;
        for (const char *sink : SINKS)
            zones.push_back(std::make_unique<SourceRecorder>(
                *SoundWorld::server, QString::fromLatin1(sink) + QStringLiteral(".monitor")));
        ASSERT_TRUE(cable.started());
        for (auto &z : zones)
            ASSERT_TRUE(z->started());
        SinkPlayer player(*SoundWorld::server, QStringLiteral("cable"), signal);
        if (during)
            during();
        ASSERT_TRUE(player.wait(30000));
        // The cable and every zone that plays at the end (a zone muted then is silent already).
        std::vector<SourceRecorder *> sounding {&cable};
        for (std::size_t i = 0; i < zones.size(); ++i)
            if (!engine.zone(int(i)).muted)
                sounding.push_back(zones[i].get());
        EXPECT_TRUE(wait_played_out(sounding)) << "the signal's end reached every zone";
        const auto check = [](const std::vector<float> &rec) {
            return Recorded {continuity_check(channel_of(rec, 0), RATE),
                             continuity_check(channel_of(rec, 1), RATE)};
        };
        reference = check(cable.stop());
        for (std::size_t i = 0; i < zones.size(); ++i) {
            raw[i] = zones[i]->stop();
            zone[i] = check(raw[i]);
        }
    }

    void report(int i, const std::string &what)
    {
        const Recorded &r = zone[std::size_t(i)];
        std::printf(
            "[  FIGURE  ] %s path, %d Hz zone, %s: %.0f and %.0f clicks/min (left, right), "
            "max residual %.4f, %d gap windows, %d dropouts, %d clicks away from them; cable %d "
            "clicks\n",
            devices::stream_layer_usable() ? "PortAudio" : "PulseAudio", SINK_RATES[std::size_t(i)],
            what.c_str(), clicks_per_minute(r.left), clicks_per_minute(r.right),
            std::max(r.left.max_residual, r.right.max_residual),
            r.left.gap_windows + r.right.gap_windows, r.left.dropouts + r.right.dropouts,
            in_sound(r), reference.clicks());
    }

    AudioEngine engine {std::make_shared<PulseEndpointLayer>()};
    Recorded reference;
    std::array<Recorded, 4> zone;
    std::array<std::vector<float>, 4> raw; // each zone's recording, interleaved stereo
};

} // namespace

TEST_F(Continuous, EqualiserSettingsPlayWithoutClicks)
{
    const std::array<std::array<Eq, 4>, 2> rounds {{
        {{{12, 0, 0}, {-12, 0, 0}, {0, 12, 0}, {0, -12, 0}}},
        {{{0, 0, 12}, {0, 0, -12}, {12, -4.5f, 0}, {-6, 6, 6}}},
    }};
    start_engine();
    for (const auto &round : rounds) {
        for (int i = 0; i < 4; ++i) {
            engine.zone(i).eq_bass = round[std::size_t(i)].bass;
            engine.zone(i).eq_mid = round[std::size_t(i)].mid;
            engine.zone(i).eq_treble = round[std::size_t(i)].treble;
        }
        // No pause: each block reads the settings as it is pushed, and the tone enters the
        // cable only once the recorders run, so every block that carries it is captured after
        // the change (the 10 ms crossfade to the new design runs in the silence before it).
        // Peak 0.2: mid +12 dB lifts 997 Hz four times, still below full scale.
        play(4.0, 0.2f);
        for (int i = 0; i < 4; ++i) {
            report(i, describe(round[std::size_t(i)]));
            EXPECT_GT(zone[std::size_t(i)].left.amplitude, 0.04);
            EXPECT_LE(in_sound(zone[std::size_t(i)]), allowance(reference))
                << describe(round[std::size_t(i)]);
        }
    }
}

TEST_F(Continuous, MovingVolumeAndMuteAndUnmuteWithoutClicks)
{
    engine.zone(0).eq_bass = 6.0f;
    engine.zone(0).eq_treble = -6.0f;
    engine.zone(1).eq_mid = 4.0f;
    start_engine();
    play(5.0, 0.4f, [&] {
        // Zones 0 and 1: the volume swept up and down in steps, as a slider drag sends it.
        // Zones 2 and 3: muted and unmuted every 400 ms.
        const auto end = std::chrono::steady_clock::now() + 4500ms;
        for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
            const float v = 0.5f + 0.05f * float(std::abs(step % 20 - 10));
            engine.zone(0).volume = v;
            engine.zone(1).volume = v;
            if (step % 8 == 7) {
                engine.zone(2).muted = !engine.zone(2).muted;
                engine.zone(3).muted = !engine.zone(3).muted;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    for (int i = 0; i < 4; ++i) {
        report(i, i < 2 ? "volume moving" : "muted and unmuted");
        EXPECT_LE(in_sound(zone[std::size_t(i)]), allowance(reference))
            << (i < 2 ? "volume moving" : "muted and unmuted");
    }
    EXPECT_GT(zone[2].left.gap_windows, 0) << "the mutes were heard";
}

TEST_F(Continuous, EqualiserResponseOnTheRealPathFollowsTheCurve)
{
    // Zones 0 and 1 flat, 2 and 3 with the equaliser, at 48000 and 44100 Hz: the ratio of the
    // same tone on the two zones of one rate is the equaliser's gain on the real path (the rate
    // conversions are the same on both).
    const Eq eq {12, -4.5f, 6};
    for (int i : {2, 3}) {
        engine.zone(i).eq_bass = eq.bass;
        engine.zone(i).eq_mid = eq.mid;
        engine.zone(i).eq_treble = eq.treble;
    }
    start_engine();
    // On the stream layer the player and the recorders starting on the cable and the zones move
    // the capture's and the outputs' timing by 20-30 ms, which the zones absorb by steering
    // their rate by up to 0.3 % for several seconds, and its bursty timing keeps them steering
    // by up to about 0.2 % after: enough to move a 16 kHz tone off a 10 Hz measuring bin. There the
    // signal is longer, only its last 3.5 s are measured, and each tone is taken at its
    // loudest within 0.3 % of its frequency. On the PulseAudio path each zone follows its own
    // device's clock, and this server's sinks run up to a few hundred ppm apart: a 16 kHz tone
    // then lands up to 5 Hz off its bin and reads up to 1.5 dB low on one zone and not on the
    // other, so there each tone is taken at its loudest within 0.06 %. On PipeWire a zone's
    // stream latency grows for seconds after its start and the zone glides after it by up to
    // 0.3 % (as on the stream layer): there too the signal is longer and its end is measured.
    const bool settle
        = devices::stream_layer_usable() || SoundWorld::server->kind() == PulseServer::Kind::PipeWire;
    const auto amplitude = [&](const std::vector<float> &left, double f) {
        return window_amplitude(left, RATE, f, 0.9, 4800, settle ? 0.003 : 0.0006);
    };
    const double seconds = settle ? 12.0 : 3.0;
    const auto measured = [&](const std::vector<float> &left) {
        if (!settle)
            return left;
        // The last 3.5 s of the signal, up to 0.2 s before its last loud sample.
        std::size_t last = left.size();
        while (last > 0 && std::fabs(left[last - 1]) < 0.02f)
            --last;
        const std::size_t end = last - std::min(last, std::size_t(0.2 * RATE));
        const std::size_t begin = end - std::min(end, std::size_t(3.5 * RATE));
        return std::vector<float>(left.begin() + long(begin), left.begin() + long(end));
    };
    // Every tone a whole number of cycles in a 100 ms window, so the tones do not leak.
    const double freqs[] = {40, 100, 250, 1000, 3000, 6000, 10000, 16000};
    std::vector<float> signal(std::size_t(seconds * RATE) * 2, 0.0f);
    for (std::size_t i = 0; i < signal.size() / 2; ++i) {
        double v = 0.0;
        for (const double f : freqs)
            v += 0.04 * std::sin(2.0 * std::numbers::pi * f * double(i) / RATE);
        signal[2 * i] = signal[2 * i + 1] = float(v);
    }
    play_signal(signal);
    for (const auto &[flat, equalised] : {std::pair {0, 2}, std::pair {1, 3}}) {
        const auto a = measured(channel_of(raw[std::size_t(flat)], 0));
        const auto b = measured(channel_of(raw[std::size_t(equalised)], 0));
        for (const double f : freqs) {
            // The upper decile of 100 ms windows: steady sound, past any glitched window.
            const double ratio = amplitude(b, f) / amplitude(a, f);
            const double want = ZoneEqualiser::curve_at(f, eq.bass, eq.mid, eq.treble);
            std::printf("[  FIGURE  ] %s path, %d Hz zones, %s at %.0f Hz: %+.2f dB, curve "
                        "%+.2f dB\n",
                        devices::stream_layer_usable() ? "PortAudio" : "PulseAudio",
                        SINK_RATES[std::size_t(flat)], describe(eq).c_str(), f,
                        20.0 * std::log10(ratio), 20.0 * std::log10(want));
            EXPECT_NEAR(20.0 * std::log10(ratio), 20.0 * std::log10(want), 0.5)
                << SINK_RATES[std::size_t(flat)] << " Hz zones at " << f << " Hz";
        }
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SoundWorld);
    return RUN_ALL_TESTS();
}
