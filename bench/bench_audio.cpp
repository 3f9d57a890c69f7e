// Per-block costs of the capture side: a zone's push, the distribution to four zones and the
// spectrum step. Runs without a sound server: zones get a device whose player thread ends at
// once, so their queues exist and are drained by the benchmark.
#include "audio/dsp/band_analyser.h"
#include "audio/engine/audio_engine.h"
#include "audio/transport/zone_ring.h"

#include <QVector>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

namespace {

const bool layers_off = [] {
    ::setenv("VELMORA_STREAM_LAYER", "off", 1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/velmora-bench", 1);
    return true;
}();

std::vector<float> music_block(std::size_t frames)
{
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000.0;
        block[2 * i] = float(0.3 * std::sin(2 * std::numbers::pi * 110 * t)
                             + 0.1 * std::sin(2 * std::numbers::pi * 2500 * t));
        block[2 * i + 1] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * t)
                                 + 0.1 * std::sin(2 * std::numbers::pi * 7000 * t));
    }
    return block;
}

void give_device(ZonePlayer &zone, const QString &id)
{
    zone.start();
    zone.set_device_id(id);
    for (int i = 0; i < 400 && zone.state() != ZonePlayer::State::Silent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// One 2048-frame block through push (volume, clip, channel mode, queue), equaliser off.
void BM_push(benchmark::State &state)
{
    ZonePlayer zone(0);
    give_device(zone, QStringLiteral("bench"));
    zone.set_channel(QStringLiteral("left"));
    const auto block = music_block(CHUNK);
    const auto q = zone._q();
    AudioBlock out;
    for (auto _ : state) {
        zone.push(block.data(), CHUNK);
        q->try_pop(out); // what the output callback does; keeps the queue from filling
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("us per block");
}
BENCHMARK(BM_push)->Unit(benchmark::kMicrosecond);

// _distribute of one block to four zones with devices (four pushes, four level slots).
void BM_distribute_four_zones(benchmark::State &state)
{
    AudioEngine engine;
    for (int i = 0; i < 4; ++i)
        give_device(engine.zone(i), QStringLiteral("dev%1").arg(i));
    const auto block = music_block(CHUNK);
    AudioBlock out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine._distribute(block.data(), CHUNK, 2));
        for (int i = 0; i < 4; ++i)
            engine.zone(i)._q()->try_pop(out);
    }
    state.SetLabel("us per block");
}
BENCHMARK(BM_distribute_four_zones)->Unit(benchmark::kMicrosecond);

// The spectrum step on the blocks that compute it (every second block): buffer shift, window,
// 2048-point FFT, 80 band means.
void BM_spectrum_step(benchmark::State &state)
{
    BandAnalyser analyser;
    const auto stereo = music_block(CHUNK);
    std::vector<float> left(CHUNK);
    for (int i = 0; i < CHUNK; ++i)
        left[std::size_t(i)] = stereo[2 * std::size_t(i)];
    QVector<float> bands;
    analyser.process(left.data(), CHUNK, 0.5f, bands); // odd: the next call computes
    for (auto _ : state) {
        benchmark::DoNotOptimize(analyser.process(left.data(), CHUNK, 0.5f, bands));
        state.PauseTiming();
        analyser.process(left.data(), CHUNK, 0.5f, bands); // the odd block in between
        state.ResumeTiming();
    }
    state.SetLabel("us per computed spectrum");
}
BENCHMARK(BM_spectrum_step)->Unit(benchmark::kMicrosecond);

// The whole per-block capture work at 48000 Hz: distribution to four zones plus the spectrum
// step (computed on every second block), averaged per block.
void BM_block_distribute_and_spectrum(benchmark::State &state)
{
    AudioEngine engine;
    for (int i = 0; i < 4; ++i)
        give_device(engine.zone(i), QStringLiteral("dev%1").arg(i));
    BandAnalyser analyser;
    const auto block = music_block(CHUNK);
    std::vector<float> left(CHUNK);
    AudioBlock out;
    for (auto _ : state) {
        const float level = engine._distribute(block.data(), CHUNK, 2);
        for (int i = 0; i < CHUNK; ++i)
            left[std::size_t(i)] = block[2 * std::size_t(i)];
        engine._spectrum_step(analyser, left.data(), CHUNK, level);
        for (int i = 0; i < 4; ++i)
            engine.zone(i)._q()->try_pop(out);
    }
    state.SetLabel("us per block");
}
BENCHMARK(BM_block_distribute_and_spectrum)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
