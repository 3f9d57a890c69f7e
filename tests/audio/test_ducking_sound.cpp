// Ducking on a real sound server: music played into the cable reaches zones 1 and 2 while a tone
// burst on a test microphone, routed to zone 1 only, dips zone 1's music by the set depth. The
// envelope (attack, depth, release) is measured on what zone 1's device played.
#include "tests/audio/test_mic_fixture.h"

#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"
#include "audio/engine/mic_channel.h"
#include "tests/support/continuity.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

using namespace mic_test;

namespace {

constexpr double MUSIC_HZ = 997.0; // divides no block length: the continuity check's tone
constexpr float MUSIC_AMP = 0.3f;
constexpr double BURST_HZ = AUX1_HZ;
constexpr float BURST_AMP = 0.1f; // -23 dBFS RMS: speech level, far above the threshold
constexpr double BURST_AT = 3.0, BURST_FOR = 1.5, PLAY_FOR = 8.0; // seconds
constexpr float DEPTH_DB = -15.0f;
constexpr std::size_t WINDOW = 2400; // 50 ms: 22 whole cycles of the burst tone

// Silence with a burst of BURST_HZ, its edges shaped over 10 ms so the burst itself is clean.
std::vector<float> burst_signal()
{
    const std::size_t frames = std::size_t(PLAY_FOR * RATE);
    const std::size_t from = std::size_t(BURST_AT * RATE), length = std::size_t(BURST_FOR * RATE);
    const std::size_t edge = RATE / 100;
    std::vector<float> out(frames * 2, 0.0f);
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t to_edge = std::min(i, length - 1 - i);
        const double shape = to_edge >= edge
            ? 1.0
            : 0.5 - 0.5 * std::cos(std::numbers::pi * double(to_edge) / double(edge));
        const float v = float(BURST_AMP * shape
                              * std::sin(2 * std::numbers::pi * BURST_HZ * double(i) / RATE));
        out[2 * (from + i)] = out[2 * (from + i) + 1] = v;
    }
    return out;
}

// One tone's amplitude per 50 ms window of the left channel.
std::vector<double> envelope(const std::vector<float> &stereo, double freq)
{
    const std::vector<float> left = channel_of(stereo, 0);
    std::vector<double> out;
    for (std::size_t at = 0; at + WINDOW <= left.size(); at += WINDOW)
        out.push_back(goertzel_amplitude(
            std::vector<float>(left.begin() + long(at), left.begin() + long(at + WINDOW)), RATE,
            freq));
    return out;
}

double median(std::vector<double> v, std::size_t from, std::size_t to)
{
    to = std::min(to, v.size());
    if (from >= to)
        return 0.0;
    std::vector<double> part(v.begin() + long(from), v.begin() + long(to));
    std::nth_element(part.begin(), part.begin() + long(part.size() / 2), part.end());
    return part[part.size() / 2];
}

double db(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-9));
}

constexpr double SECONDS_PER_WINDOW = double(WINDOW) / RATE;

// What zones 1 and 2 played in one run.
struct Played
{
    std::vector<float> zone1, zone2;
    Continuity cable; // the music's own recording: the machine's glitches
    // The server's own module-loopback of the cable, recorded in the same take: what a plain
    // output stream of the server's holds on this machine meanwhile.
    std::vector<float> loopback;
};

class DuckSound : public MicSound
{
protected:
    static void SetUpTestSuite()
    {
        MicSound::SetUpTestSuite();
        if (!s_server->running())
            return;
        s_server->add_cable(RATE);
        s_server->add_null_sink(QStringLiteral("duckref"), QStringLiteral("Reference"));
        s_server->load_module(QStringLiteral("module-loopback"),
                              {QStringLiteral("source=cable.monitor"),
                               QStringLiteral("sink=duckref"), QStringLiteral("latency_msec=40")});
    }

    Played play(bool duck)
    {
        // The microphone delivers all along, as a real one does: silence until the voice. (A
        // null sink that nothing plays into renders in steps on PipeWire, seconds apart, so
        // its remapped source would start the AUX input on a stall.)
        SinkPlayer live(*s_server, QStringLiteral("micbus1"),
                        std::vector<float>(std::size_t((PLAY_FOR + 20.0) * RATE) * 2, 0.0f));
        AudioEngine engine(std::make_shared<PulseEndpointLayer>());
        for (int z : {0, 1}) {
            engine.zone(z).load_device_id(QStringLiteral("z%1").arg(z));
            engine.zone(z).volume = 1.0f;
        }
        MicChannel &aux = engine.mic(0);
        aux.volume = 1.0f;
        aux.duck = duck;
        aux.duck_db = DEPTH_DB;
        engine.start();
        engine.load_loopback_source(QStringLiteral("cable"));
        engine._restart_loopback();
        aux.set_zone(0, true, QStringLiteral("z0"));
        engine.set_mic_source(0, QStringLiteral("mic1"));
        EXPECT_TRUE(wait_until(
            [&] {
                return engine.zone(0).state() == ZonePlayer::State::Playing
                    && engine.zone(1).state() == ZonePlayer::State::Playing;
            },
            5s));
        EXPECT_TRUE(wait_zones_ready({&engine.zone(0), &engine.zone(1), aux.output(0)}));

        SourceRecorder z0(*s_server, QStringLiteral("z0.monitor"));
        SourceRecorder z1(*s_server, QStringLiteral("z1.monitor"));
        SourceRecorder cable(*s_server, QStringLiteral("cable.monitor"));
        SourceRecorder ref(*s_server, QStringLiteral("duckref.monitor"));
        EXPECT_TRUE(z0.started() && z1.started() && cable.started() && ref.started());
        SinkPlayer music(*s_server, QStringLiteral("cable"),
                         two_tone(PLAY_FOR + 0.5, RATE, MUSIC_HZ, MUSIC_HZ, MUSIC_AMP));
        SinkPlayer voice(*s_server, QStringLiteral("micbus1"), burst_signal());
        EXPECT_TRUE(music.wait(30000));
        EXPECT_TRUE(voice.wait(30000));
        Played run {z0.stop(), z1.stop(), continuity_check(channel_of(cable.stop(), 0), RATE),
                    channel_of(ref.stop(), 0)};
        engine.stop();
        return run;
    }
};

// The burst's first and last window in a recording of zone 1 (its AUX tone), or {0, 0}.
std::pair<std::size_t, std::size_t> burst_windows(const std::vector<double> &aux)
{
    const double top = *std::max_element(aux.begin(), aux.end());
    std::size_t first = aux.size(), last = 0;
    for (std::size_t w = 0; w < aux.size(); ++w) {
        if (aux[w] > top / 2) {
            first = std::min(first, w);
            last = w;
        }
    }
    return first < aux.size() ? std::pair {first, last} : std::pair<std::size_t, std::size_t> {};
}

TEST_F(DuckSound, BurstDipsTheRoutedZoneByTheDepthAndReleases)
{
    const Played on = play(true);
    const std::vector<double> music = envelope(on.zone1, MUSIC_HZ);
    const std::vector<double> aux = envelope(on.zone1, BURST_HZ);
    const auto [first, last] = burst_windows(aux);
    ASSERT_GT(last, first + 20) << "no burst heard on zone 1";
    ASSERT_GT(first, 30u) << "too little music before the burst";
    const std::size_t per_second = std::size_t(1.0 / SECONDS_PER_WINDOW);

    const double before = median(music, first - per_second, first - 4);
    const double during = median(music, first + 6, last - 1);
    const double depth = db(during / before);
    // Attack: from the burst's first window to the first within 1 dB of the depth.
    std::size_t attack = first;
    while (attack < last && db(music[attack] / before) > depth + 1.0)
        ++attack;
    // Release: from the burst's end to the first window back within 1 dB of the music before.
    std::size_t back = last + 1;
    while (back < music.size() && db(music[back] / before) < -1.0)
        ++back;
    const double attack_s = double(attack - first) * SECONDS_PER_WINDOW;
    const double back_s = double(back - last - 1) * SECONDS_PER_WINDOW;
    std::printf("[  FIGURE  ] ducking at %.0f dB: depth %.2f dB, attack %.0f ms (to within 1 dB, "
                "50 ms windows), back within 1 dB %.2f s after the voice\n",
                double(DEPTH_DB), depth, attack_s * 1000, back_s);
    EXPECT_NEAR(depth, DEPTH_DB, 1.5);
    EXPECT_LE(attack_s, 0.25);
    EXPECT_LE(back_s, 1.6);
    EXPECT_GE(back_s, 1.0) << "the hold and the release";
    EXPECT_NEAR(db(median(music, back + 2, music.size() - 12) / before), 0.0, 0.5);

    // Zone 2, not routed, keeps its music.
    const std::vector<double> other = envelope(on.zone2, MUSIC_HZ);
    EXPECT_NEAR(
        db(median(other, first + 6, last - 1) / median(other, first - per_second, first - 4)), 0.0,
        0.5);

    // No click on the way back up (the music alone plays from the burst's end on), beyond what
    // the music's own recording and the server's own loopback show of the machine's stalls in
    // the same stretch of the take, and one stray.
    {
        const auto from = [&](const std::vector<float> &mono) {
            return std::vector<float>(
                mono.begin() + long(std::min(mono.size(), (last + 2) * WINDOW)), mono.end());
        };
        const Continuity c = continuity_check(from(channel_of(on.zone1, 0)), RATE);
        const Continuity loop = continuity_check(from(on.loopback), RATE);
        std::printf("[  FIGURE  ] release: %d clicks (%d in sound), max residual %.4f, %d "
                    "dropouts; the cable itself: %d clicks, %d dropouts; the server's loopback "
                    "meanwhile: %d clicks, %d dropouts\n",
                    c.clicks, c.clicks_in_sound, c.max_residual, c.dropouts, on.cable.clicks,
                    on.cable.dropouts, loop.clicks, loop.dropouts);
        EXPECT_LE(c.clicks_in_sound,
                  std::max(glitch_allowance(on.cable, 1), glitch_allowance(loop, 1)));
    }

    // With ducking off nothing dips, and the AUX tone keeps the level it has with ducking on.
    const Played off = play(false);
    const std::vector<double> music_off = envelope(off.zone1, MUSIC_HZ);
    const std::vector<double> aux_off = envelope(off.zone1, BURST_HZ);
    const auto [first_off, last_off] = burst_windows(aux_off);
    ASSERT_GT(last_off, first_off + 20);
    ASSERT_GT(first_off, 30u);
    EXPECT_NEAR(db(median(music_off, first_off + 6, last_off - 1)
                   / median(music_off, first_off - per_second, first_off - 4)),
                0.0, 0.5);
    EXPECT_NEAR(db(median(aux, first + 2, last - 1) / median(aux_off, first_off + 2, last_off - 1)),
                0.0, 0.5);
}

} // namespace
