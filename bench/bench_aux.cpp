// Per-block cost of the AUX path on the AUX capture thread.
#include "audio/base/audio_format.h"
#include "audio/dsp/duck_detector.h"
#include "audio/engine/mic_channel.h"
#include "bench/quantile.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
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

// One AUX block (volume, clip) pushed to `routes` AUX output players, each of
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

// What a capture thread's push costs while the GUI thread changes routes beside it: a capture
// thread pushes MIC_PIECE-frame blocks (every 0.5 ms, a little faster than a real AUX capture)
// to zone 0's route, while this thread switches the routes of zones 1-3 on and off every 2 ms
// (faded out, taken back, replaced) and runs the channel's timers. Each push's own time is
// taken; the counters give its median, 99.9th percentile and longest, microseconds.
void BM_aux_push_while_routes_change(benchmark::State &state)
{
    const auto block = aux_block(std::size_t(MIC_PIECE));
    constexpr int PUSHES = 4000;
    std::vector<double> push_us;
    for (auto _ : state) {
        MicChannel channel(0);
        channel.volume.store(0.7f);
        channel.set_zone(0, true, QStringLiteral("bench-zone-0"));
        push_us.assign(PUSHES, 0.0);
        std::atomic<bool> done {false};
        const auto start = std::chrono::steady_clock::now();
        std::jthread capture([&] {
            for (int i = 0; i < PUSHES; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                channel.push(block.data(), std::size_t(MIC_PIECE));
                const auto t1 = std::chrono::steady_clock::now();
                push_us[std::size_t(i)]
                    = std::chrono::duration<double, std::micro>(t1 - t0).count();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            done.store(true);
        });
        for (int step = 0; !done.load(); ++step) {
            const QString device
                = step % 7 < 4 ? QStringLiteral("bench-b") : QStringLiteral("bench-c");
            channel.set_zone(1 + step % 3, step % 2 == 0, device);
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        capture.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        channel.stop_all();
    }
    state.counters["push_p50_us"] = bench::quantile(push_us, 0.5);
    state.counters["push_p999_us"] = bench::quantile(push_us, 0.999);
    state.counters["push_max_us"] = bench::quantile(push_us, 1.0);
}
BENCHMARK(BM_aux_push_while_routes_change)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    QCoreApplication app(argc, argv); // the AUX channel's reap timer
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
