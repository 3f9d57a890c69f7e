#include "audio/zone_player_loop.h"

#include "audio/audio_devices.h"
#include "audio/block_queue.h"
#include "audio/endpoint_layer.h"
#include "audio/log_line.h"
#include "audio/stream_layer.h"
#include "platform/thread_priority.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One block time (2048 / 48000 s), rounded up.
constexpr auto SILENCE_AFTER = 43ms;

QString tag(int idx)
{
    return QStringLiteral("[Zone %1] ").arg(idx);
}

// More than MAX_BEHIND blocks waiting means the output fell behind (its stream was opened late,
// or the device stalled): those blocks are stale. Left in the queue they would stay ahead of
// every later block and delay the zone for good, since the queue drains no faster than it
// fills. All but the newest are dropped. Never called from a stream callback.
constexpr std::size_t MAX_BEHIND = 2;

void drop_stale_blocks(BlockQueue &q)
{
    if (q.size() <= MAX_BEHIND)
        return;
    AudioBlock stale;
    while (q.size() > 1 && q.try_pop(stale) == BlockQueue::Pop::Block) { }
}

void play_stream_layer(int idx, const QString &id, ZonePlayer::Shared &shared)
{
    // A failure to read the device list propagates and ends the thread (written to stderr).
    const std::optional<int> index = devices::_sd_find_output(id);
    if (!index) {
        log_line(tag(idx)
                 + QStringLiteral("%1: device not found for '%2'")
                       .arg(devices::stream_layer_name(), id));
        return;
    }
    const int rate = devices::stream_default_rate(*index).value_or(SAMPLE_RATE);
    const int out_chunk = chunk_for_rate(rate);
    log_line(tag(idx) + QStringLiteral("output sr=%1, chunk=%2").arg(rate).arg(out_chunk));

    try {
        BlockQueue &q = *shared.q;
        // The callback swaps each queued block into this buffer, so it never allocates.
        AudioBlock block;
        block.reserve(std::size_t(CHUNK) * 2 * 2);
        auto callback = [&q, &block](float *out, unsigned long frames) {
            if (q.try_pop(block) != BlockQueue::Pop::Block || block.size() < 2) {
                std::fill(out, out + frames * 2, 0.0f);
                return;
            }
            resample_linear(block.data(), block.size() / 2, out, frames);
        };
        auto stream = StreamLayer::open_output(*index, rate, out_chunk, callback);
        drop_stale_blocks(q);
        // The stream layer may reach the device through the sound server (ALSA's pulse plugin),
        // which moves a stream whose device went away to another device instead of failing it.
        // So the device's presence is also checked with the endpoint layer, twice a second.
        const bool watch_endpoint = devices::sc_ok();
        auto next_watch = std::chrono::steady_clock::now() + 500ms;
        while (shared.current.load()) {
            std::this_thread::sleep_for(50ms);
            stream->check();
            drop_stale_blocks(q);
            if (watch_endpoint && std::chrono::steady_clock::now() >= next_watch) {
                next_watch += 500ms;
                if (shared.current.load() && !EndpointLayer::instance().speaker_name(id))
                    throw StreamError("device '" + id.toStdString() + "' is gone");
            }
        }
        stream->close();
    } catch (const std::exception &e) {
        log_line(tag(idx) + QString::fromUtf8(e.what()));
    }
}

void play_endpoint_layer(int idx, const QString &id, ZonePlayer::Shared &shared)
{
    raise_thread_priority();
    try {
        auto player = EndpointLayer::instance().open_player(id, SAMPLE_RATE, CHANNELS);
        drop_stale_blocks(*shared.q);
        const AudioBlock silence(std::size_t(CHUNK) * CHANNELS, 0.0f);
        AudioBlock block;
        while (shared.current.load()) {
            // Wait at most one block time, not longer: an idle zone then keeps its stream fed
            // with silence in real time. A stream that keeps running dry makes the sound
            // server rewind the device, which glitches another zone's stream on it.
            drop_stale_blocks(*shared.q);
            const BlockQueue::Pop got = shared.q->pop_for(block, SILENCE_AFTER);
            if (got == BlockQueue::Pop::Stop)
                break;
            if (got == BlockQueue::Pop::Empty)
                player->play(silence.data(), std::size_t(CHUNK));
            else if (block.size() >= 2)
                player->play(block.data(), block.size() / 2);
        }
    } catch (const std::exception &e) {
        log_line(tag(idx) + QString::fromUtf8(e.what()));
    }
}

} // namespace

void zone_player_loop(int idx, QString id, std::shared_ptr<ZonePlayer::Shared> shared)
{
    const QByteArray thread_name = QStringLiteral("zone%1-player").arg(idx).toUtf8().left(15);
    pthread_setname_np(pthread_self(), thread_name.constData());
    try {
        // A thread replaced before it got going has nothing to do.
        if (!id.isEmpty() && shared->current.load()) {
            if (devices::sd_ok())
                play_stream_layer(idx, id, *shared);
            else if (devices::sc_ok())
                play_endpoint_layer(idx, id, *shared);
        }
    } catch (const std::exception &e) {
        log_error_line(tag(idx) + QString::fromUtf8(e.what()));
    }
    shared->ended.store(true);
}
