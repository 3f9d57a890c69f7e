#include "audio/dsp/zone_equaliser.h"
#include "audio/dsp/zone_processor.h"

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

// One stereo block through the equaliser with steady gains (the filter already designed).
void BM_apply_cached(benchmark::State &state)
{
    const auto frames = std::size_t(state.range(0));
    const auto source = music_block(frames);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    for (int i = 0; i < 2; ++i) // past the first design's crossfade
        eq.process(block.data(), frames, 6.0f, -3.0f, 4.0f);
    for (auto _ : state) {
        block = source;
        eq.process(block.data(), frames, 6.0f, -3.0f, 4.0f);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["designs"] = double(eq.design_count());
}

// A gain different from the previous block's on every block: a new design and a crossfade.
void BM_apply_rebuild(benchmark::State &state)
{
    const auto frames = std::size_t(state.range(0));
    const auto source = music_block(frames);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    float bass = 6.0f;
    for (auto _ : state) {
        block = source;
        bass = bass == 6.0f ? 7.0f : 6.0f;
        eq.process(block.data(), frames, bass, -3.0f, 4.0f);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["designs"] = double(eq.design_count());
}

// Block lengths alternating 2047 and 2048 (the filter does not depend on the block length).
void BM_apply_length_change(benchmark::State &state)
{
    const auto source = music_block(2048);
    std::vector<float> block = source;
    ZoneEqualiser eq;
    std::size_t frames = 2047;
    for (auto _ : state) {
        block = source;
        frames = frames == 2048 ? 2047 : 2048;
        eq.process(block.data(), frames, 6.0f, -3.0f, 4.0f);
        benchmark::DoNotOptimize(block.data());
    }
}

// A whole zone block: volume, clip, equaliser and channel gains; with the equaliser off and on.
void BM_zone_block(benchmark::State &state)
{
    const std::size_t frames = 2048;
    const auto source = music_block(frames);
    std::vector<float> out(frames * 2);
    ZoneProcessor p;
    ZoneProcessor::Settings s;
    if (state.range(0) != 0) {
        s.bass = 6.0f;
        s.mid = -3.0f;
        s.treble = 4.0f;
    }
    for (int i = 0; i < 2; ++i)
        p.process(source.data(), out.data(), frames, s);
    for (auto _ : state) {
        p.process(source.data(), out.data(), frames, s);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_apply_cached)->Arg(2048)->Arg(2047)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apply_rebuild)->Arg(2048)->Arg(2047)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_apply_length_change)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_zone_block)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
