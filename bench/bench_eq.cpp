#include "audio/zone_equaliser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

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

// One zone block with the equaliser on and the curve already cached.
void BM_apply_cached(benchmark::State &state)
{
    const auto frames = std::size_t(state.range(0));
    const auto source = music_block(frames);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    eq.apply(block.data(), frames, 6.0, -3.0, 4.0);
    for (auto _ : state) {
        block = source;
        eq.apply(block.data(), frames, 6.0, -3.0, 4.0);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["builds"] = double(eq.build_count());
}

// One zone block whose gain differs from the previous block's, so the curve is rebuilt.
void BM_apply_rebuild(benchmark::State &state)
{
    const auto frames = std::size_t(state.range(0));
    const auto source = music_block(frames);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    double bass = 6.0;
    for (auto _ : state) {
        block = source;
        bass = bass == 6.0 ? 7.0 : 6.0;
        eq.apply(block.data(), frames, bass, -3.0, 4.0);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["builds"] = double(eq.build_count());
}

// A change of block length as well: new transform plans on every block.
void BM_apply_length_change(benchmark::State &state)
{
    const auto source = music_block(2048);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    std::size_t frames = 2047;
    for (auto _ : state) {
        block = source;
        frames = frames == 2048 ? 2047 : 2048;
        eq.apply(block.data(), frames, 6.0, -3.0, 4.0);
        benchmark::DoNotOptimize(block.data());
    }
}

} // namespace

BENCHMARK(BM_apply_cached)->Arg(2048)->Arg(2047)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apply_rebuild)->Arg(2048)->Arg(2047)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apply_length_change)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
