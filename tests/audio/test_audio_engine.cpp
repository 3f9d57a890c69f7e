// Engine logic: distribution key, levels, band edges and the spectrum on known signals.
#include "audio/dsp/band_analyser.h"
#include "audio/engine/audio_engine.h"
#include "audio/transport/zone_ring.h"
#include "tests/audio/fake_endpoint_layer.h"
#include "tests/audio/layers_off.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace std::chrono_literals;

// Checks the engine's signal arithmetic and block distribution on inputs whose results can be
// worked out by hand. The spectrum tests drive a BandAnalyser directly: a block goes in with its
// level, and every second call yields 80 bands. The distribution tests check the feed plan alone,
// then run an engine on a FakeEndpointLayer and read the zones' queues after _distribute. The last
// test calls the same steps from a worker thread and checks that the signals wait for the
// receiver's event loop.
TEST(Spectrum, BandEdgeTable)
{
    struct Row
    {
        int band, lo, hi;
    };
    // The upper edge is exclusive, so band 10 covers bins 24 to 27. Bands 0 and 1 are both {0, 1}:
    // at the low end two bands may share a bin.
    const Row rows[] = {{0, 0, 1},    {1, 0, 1},      {2, 1, 2},      {3, 2, 4},       {10, 24, 28},
                        {20, 84, 92}, {40, 294, 307}, {60, 610, 628}, {79, 1001, 1024}};
    for (const Row &r : rows)
        EXPECT_EQ(BandAnalyser::band_edges(r.band), std::make_pair(r.lo, r.hi)) << r.band;
    // Every band is non-empty, edges never go back and the last ends at bin 1024.
    for (int b = 0; b < BandAnalyser::NUM_BANDS; ++b) {
        const auto [lo, hi] = BandAnalyser::band_edges(b);
        EXPECT_LT(lo, hi) << b;
        EXPECT_LE(hi, 1024) << b;
        if (b > 0) {
            // Equal starts are allowed, since bands 0 and 1 both begin at bin 0.
            EXPECT_GE(lo, BandAnalyser::band_edges(b - 1).first) << b;
        }
    }
}

namespace {

std::vector<float> sine(std::size_t n, double freq, float amp)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amp * float(std::sin(2.0 * std::numbers::pi * freq * double(i) / 48000.0));
    return s;
}

// Searches from the top, so bin 0 gives band 1, while max_element picks the lowest of equal bands.
// Compare the two only for bins that belong to a single band. A bin outside all bands, such as
// 1024, gives -1.
int band_of_bin(int bin)
{
    for (int b = BandAnalyser::NUM_BANDS - 1; b >= 0; --b) {
        const auto [lo, hi] = BandAnalyser::band_edges(b);
        if (bin >= lo && bin < hi)
            return b;
    }
    return -1;
}

} // namespace

TEST(Spectrum, EverySecondBlockLoudestBandAtLevelTimesGain)
{
    BandAnalyser a;
    // A bin is 48000 / 2048 = 23.4375 Hz wide, so this is 937.5 Hz and the block holds exactly 40
    // whole cycles.
    const double freq = 40 * 23.4375; // bin 40
    const std::vector<float> s = sine(2048, freq, 0.05f);
    const float level = AudioEngine::_level(s.data(), s.size(), 1);
    // The level is the mean absolute sample times 10. A sine's mean is 2/pi of its amplitude: 0.05
    // * 0.637 * 10 = 0.318. An RMS level would give 0.354 and miss the tolerance.
    EXPECT_NEAR(level, 0.05 * 2 / std::numbers::pi * 10, 0.005);

    QVector<float> bands;
    EXPECT_FALSE(a.process(s.data(), s.size(), level, bands)) << "odd blocks never enter";
    EXPECT_TRUE(bands.isEmpty());
    ASSERT_TRUE(a.process(s.data(), s.size(), level, bands));
    ASSERT_EQ(bands.size(), 80);
    const int peak_band = int(std::max_element(bands.begin(), bands.end()) - bands.begin());
    EXPECT_EQ(peak_band, band_of_bin(40));
    // About 0.318 * 2.5 = 0.796. The tone is quiet on purpose: a louder one would reach the limit
    // of 1.0 and hide a wrong gain.
    EXPECT_NEAR(bands[peak_band], level * 2.5f, 1e-5);
    EXPECT_LT(bands[79], 0.01f);

    // A loud block saturates at 1.0.
    const std::vector<float> loud = sine(2048, freq, 0.8f);
    const float loud_level = AudioEngine::_level(loud.data(), loud.size(), 1);
    EXPECT_FLOAT_EQ(loud_level, 1.0f);
    // The third block on this analyser, so it yields nothing; the fourth does. The pairing carries
    // on from the calls above.
    a.process(loud.data(), loud.size(), loud_level, bands);
    ASSERT_TRUE(a.process(loud.data(), loud.size(), loud_level, bands));
    EXPECT_FLOAT_EQ(*std::max_element(bands.begin(), bands.end()), 1.0f);
}

TEST(Spectrum, DigitalSilenceGivesZeros)
{
    BandAnalyser a;
    const std::vector<float> zeros(2048, 0.0f);
    const float level = AudioEngine::_level(zeros.data(), zeros.size(), 1);
    EXPECT_EQ(level, 0.0f);
    QVector<float> bands;
    a.process(zeros.data(), zeros.size(), level, bands);
    ASSERT_TRUE(a.process(zeros.data(), zeros.size(), level, bands));
    // Compared exactly, which also rejects NaN, the result of scaling by a peak of zero.
    for (float b : bands)
        EXPECT_EQ(b, 0.0f);
}

TEST(Spectrum, LongBlockEntersByItsLastSamples)
{
    // 4096 samples: loud tone first, silence last. Only the last 2048 count: all zero.
    std::vector<float> block = sine(4096, 1000.0, 0.5f);
    std::fill(block.begin() + 2048, block.end(), 0.0f);
    BandAnalyser a;
    QVector<float> bands;
    // The level is passed as 1.0 and not measured, so zeros in the bands can only come from the
    // samples.
    a.process(block.data(), block.size(), 1.0f, bands);
    ASSERT_TRUE(a.process(block.data(), block.size(), 1.0f, bands));
    for (float b : bands)
        EXPECT_EQ(b, 0.0f);

    // Silence first, tone last: the tone shows.
    std::vector<float> late = sine(4096, 1000.0, 0.5f);
    std::fill(late.begin(), late.begin() + 2048, 0.0f);
    // A fresh analyser, so neither the buffer nor the block pairing carries over from the first
    // half.
    BandAnalyser b;
    b.process(late.data(), late.size(), 1.0f, bands);
    ASSERT_TRUE(b.process(late.data(), late.size(), 1.0f, bands));
    EXPECT_FLOAT_EQ(*std::max_element(bands.begin(), bands.end()), 1.0f);
}

TEST(Spectrum, ShorterBlocksShiftThroughTheBuffer)
{
    // 2047-sample blocks: the buffer keeps one older sample at its start. A tone block after a
    // silent one still gives the tone's band as the peak.
    BandAnalyser a;
    QVector<float> bands;
    const std::vector<float> tone = sine(2047, 3000.0, 0.3f);
    a.process(tone.data(), tone.size(), 0.2f, bands);
    ASSERT_TRUE(a.process(tone.data(), tone.size(), 0.2f, bands));
    const int peak_band = int(std::max_element(bands.begin(), bands.end()) - bands.begin());
    // 3000 / 23.4375 = bin 128.
    EXPECT_EQ(peak_band, band_of_bin(128));
}

// The key is device and channel mode together. A zone is fed if it has a device and no lower zone
// has the same pair. In the repeat case zone 2 has zone 0's (a, left) and is skipped, while (a,
// right) in zone 3 is new.
TEST(Distribution, KeyFeedsOnlyTheLowestZone)
{
    struct Case
    {
        const char *what;
        std::array<QString, 4> ids, modes;
        std::array<bool, 4> fed;
    };
    const QString st = QStringLiteral("stereo"), l = QStringLiteral("left"),
                  r = QStringLiteral("right"), a = QStringLiteral("a"), b = QStringLiteral("b");
    const Case cases[] = {
        {"all different",
         {a, b, QStringLiteral("c"), QStringLiteral("d")},
         {st, st, st, st},
         {true, true, true, true}},
        {"zones 1 and 3 share device and mode",
         {QString(), a, b, a},
         {st, st, st, st},
         {false, true, true, false}},
        {"left and right on one device",
         {a, a, QString(), QString()},
         {l, r, st, st},
         {true, true, false, false}},
        {"same device, three modes, a repeat",
         {a, a, a, a},
         {l, st, l, r},
         {true, true, false, true}},
        {"no devices", {}, {st, st, st, st}, {false, false, false, false}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AudioEngine::_feed_plan(c.ids, c.modes), c.fed) << c.what;
}

TEST(Distribution, FeedsThePlanAndReportsALevelForEveryZone)
{
    auto layer = std::make_shared<FakeEndpointLayer>();
    layer->add_speaker(QStringLiteral("a"), QStringLiteral("A"));
    layer->add_speaker(QStringLiteral("b"), QStringLiteral("B"));
    AudioEngine engine(layer);
    engine.zone(1).load_device_id(QStringLiteral("a"));
    engine.zone(3).load_device_id(QStringLiteral("a"));
    engine.zone(2).load_device_id(QStringLiteral("b"));
    engine.zone(2).set_channel(QStringLiteral("left"));
    engine.start();

    std::vector<std::pair<int, float>> levels;
    QObject::connect(&engine, &AudioEngine::level_signal,
                     [&](int idx, float level) { levels.emplace_back(idx, level); });
    const auto queued = [&] {
        std::array<int, 4> sizes {};
        for (int i = 0; i < 4; ++i) {
            const auto q = engine.zone(i)._q();
            sizes[std::size_t(i)] = q ? int(q->size()) : -1;
        }
        return sizes;
    };

    // A mono block of 0.02 full scale: duplicated into both channels, level 0.2.
    const std::vector<float> mono(2048, 0.02f);
    const float level = engine._distribute(mono.data(), 2048, 1);
    EXPECT_NEAR(level, 0.2f, 1e-5);
    engine._report_levels();
    ASSERT_EQ(levels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(levels[std::size_t(i)].first, i);
        EXPECT_FLOAT_EQ(levels[std::size_t(i)].second, level);
    }
    EXPECT_EQ(queued(), (std::array<int, 4> {-1, 1, 1, 0})) << "zone 3 has zone 1's key";
    AudioBlock got;
    ASSERT_EQ(engine.zone(2)._q()->try_pop(got), ZoneRing::Pop::Block);
    // The last frame: the new stream's fade-in is over by then.
    EXPECT_FLOAT_EQ(got[2 * 2047], 0.02f * 0.8f);
    EXPECT_FLOAT_EQ(got[2 * 2047 + 1], 0.0f);

    // The plan follows every change of a key, whichever way it is made.
    engine.zone(1).set_channel(QStringLiteral("right"));
    engine._distribute(mono.data(), 2048, 1);
    EXPECT_EQ(queued(), (std::array<int, 4> {-1, 2, 1, 1})) << "keys now differ";
    engine.set_zone_device(3, QStringLiteral("b"));
    engine.zone(2).set_channel(QStringLiteral("stereo"));
    engine._distribute(mono.data(), 2048, 1);
    EXPECT_EQ(queued(), (std::array<int, 4> {-1, 3, 2, 0})) << "zone 3 took zone 2's key";
    engine.zone(0).set_device_id(QStringLiteral("b"));
    engine._distribute(mono.data(), 2048, 1);
    EXPECT_EQ(queued(), (std::array<int, 4> {1, 4, 2, 0})) << "zone 0 is now the lowest on b";

    // Four channels keep the first two; silence reports 0 everywhere (once the louder blocks
    // above have been read).
    engine._report_levels();
    levels.clear();
    const std::vector<float> quad(4 * 256, 0.0f);
    EXPECT_EQ(engine._distribute(quad.data(), 256, 4), 0.0f);
    engine._report_levels();
    ASSERT_EQ(levels.size(), 4u);
    for (const auto &[idx, l] : levels)
        EXPECT_EQ(l, 0.0f) << idx;
    engine.stop();
}

TEST(Signals, LevelsAndSpectrumReachTheGuiThreadOnItsTimers)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    AudioEngine engine;
    engine.start();
    QObject receiver; // lives on this (the "GUI") thread
    std::vector<std::pair<int, float>> levels;
    QVector<float> bands;
    int spectra = 0;
    bool off_thread = false;
    QObject::connect(&engine, &AudioEngine::level_signal, &receiver, [&](int idx, float level) {
        off_thread |= QThread::currentThread() != app.thread();
        levels.emplace_back(idx, level);
    });
    QObject::connect(&engine, &AudioEngine::spectrum_signal, &receiver,
                     [&](const QVector<float> &b) {
                         off_thread |= QThread::currentThread() != app.thread();
                         bands = b;
                         ++spectra;
                     });
    const auto capture = [&](float loud, float quiet) {
        std::thread worker([&] {
            BandAnalyser analyser;
            const std::vector<float> block(2 * 2048, loud);
            const std::vector<float> left(2048, loud);
            const std::vector<float> after(2 * 2048, quiet);
            const float level = engine._distribute(block.data(), 2048, 2);
            engine._spectrum_step(analyser, left.data(), 2048, level);
            engine._distribute(after.data(), 2048, 2);
            engine._spectrum_step(analyser, left.data(), 2048, level);
        });
        worker.join();
    };
    const auto quiet_for = [&](std::chrono::milliseconds span) {
        return !test_support::wait_with_events([&] { return !levels.empty() || spectra > 0; },
                                               span);
    };

    // A loud block and a quieter one after it, both between two reads: the loud one is read.
    capture(0.05f, 0.01f);
    EXPECT_TRUE(levels.empty()) << "reported on the GUI thread's timer, not on the worker";
    ASSERT_TRUE(
        test_support::wait_with_events([&] { return levels.size() >= 4 && spectra > 0; }, 2000ms));
    ASSERT_EQ(levels.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(levels[std::size_t(i)].first, i);
        EXPECT_FLOAT_EQ(levels[std::size_t(i)].second, 0.5f) << "the loudest block, not the last";
    }
    EXPECT_EQ(spectra, 1);
    ASSERT_EQ(bands.size(), 80);
    EXPECT_FLOAT_EQ(bands[0], 1.0f) << "a constant block: all energy in bin 0, level 0.5";
    EXPECT_FALSE(off_thread);

    // No new block: no report, for several timer periods (a meter does not drop to silence).
    levels.clear();
    spectra = 0;
    EXPECT_TRUE(quiet_for(200ms));

    // Silence is reported as a level of 0, the engine's next block once more at its level.
    capture(0.0f, 0.0f);
    ASSERT_TRUE(test_support::wait_with_events([&] { return levels.size() >= 4; }, 2000ms));
    EXPECT_EQ(levels.size(), 4u);
    for (const auto &[idx, level] : levels)
        EXPECT_EQ(level, 0.0f) << idx;

    // Stopped: what the capture left unread is never reported, and nothing after it.
    ASSERT_TRUE(test_support::wait_with_events([&] { return spectra > 0; }, 2000ms));
    levels.clear();
    spectra = 0;
    capture(0.05f, 0.05f);
    engine.stop();
    EXPECT_TRUE(quiet_for(200ms));
    capture(0.05f, 0.05f);
    EXPECT_TRUE(quiet_for(200ms));
}
