// Per-block cost of the AUX path on the AUX capture thread.
#include "audio/base/audio_format.h"
#include "audio/dsp/duck_detector.h"
#include "audio/engine/mic_channel.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// A voice-like stereo block (one channel copied into both, as the AUX capture delivers it).
std::vector<float> aux_block(std::size_t frames)
{
    std::vector<float> block(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / SAMPLE_RATE;
        const auto v = float(0.4 * std::sin(2 * std::numbers::pi * 180 * t)
                             + 0.2 * std::sin(2 * std::numbers::pi * 1200 * t));
        block[2 * i] = v;
        block[2 * i + 1] = v;
    }
    return block;
}

// One AUX block (volume, clip) pushed under the lock to `routes` AUX output players, each of
// which scales, clips and queues its own copy. The players have no sound server to play to, so
// their queues stay full and every push ends with the dropped block, as with a stalled device;
// the work per push is the same.
void BM_aux_push(benchmark::State &state)
{
    const auto routes = int(state.range(0));
    const auto block = aux_block(std::size_t(CHUNK));
    MicChannel channel(0);
    channel.volume.store(0.7f);
    for (int zone = 0; zone < routes; ++zone)
        channel.set_zone(zone, true, QStringLiteral("bench-zone-%1").arg(zone));
    for (auto _ : state) {
        channel.push(block.data(), std::size_t(CHUNK));
        benchmark::ClobberMemory();
    }
    state.counters["routes"] = double(routes);
    channel.stop_all();
}
BENCHMARK(BM_aux_push)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The ducking detector alone on one AUX block: its share of the push above.
void BM_duck_detector(benchmark::State &state)
{
    const auto block = aux_block(std::size_t(CHUNK));
    DuckDetector detector(SAMPLE_RATE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.process(block.data(), std::size_t(CHUNK)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_duck_detector)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // No sound server for the players: an address that leads nowhere (so none is spawned), and
    // the stream layer off.
    qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-bench/native");
    qputenv("VELMORA_STREAM_LAYER", "off");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
