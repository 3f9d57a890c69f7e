#include "audio/zone_player_loop.h"

#include "audio/audio_devices.h"
#include "audio/endpoint_layer.h"
#include "audio/log_line.h"
#include "audio/stream_layer.h"
#include "audio/zone_ring.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

using namespace std::chrono_literals;

// How often a player thread looks whether its stream still runs.
constexpr auto CHECK_EVERY = 50ms;

// The stream layer's outputs take whole blocks; more than this many waiting are stale.
constexpr std::size_t MAX_BEHIND = 2;

QString tag(int idx)
{
    return QStringLiteral("[Zone %1] ").arg(idx);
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
        ZoneRing &ring = *shared.ring;
        // Whole blocks, each stretched over one callback buffer; the swap buffer is reserved
        // here so the callback never allocates.
        AudioBlock block;
        block.reserve(std::size_t(CHUNK) * 2 * 2 + 64);
        auto callback = [&ring, &block](float *out, unsigned long frames) {
            // Blocks beyond the newest two are stale (the stream started late, or stalled).
            while (ring.size() > MAX_BEHIND)
                ring.try_pop(block);
            if (ring.try_pop(block) != ZoneRing::Pop::Block || block.size() < 2) {
                std::fill(out, out + frames * 2, 0.0f);
                return;
            }
            resample_linear(block.data(), block.size() / 2, out, frames);
        };
        auto stream = StreamLayer::open_output(*index, rate, out_chunk, callback);
        // The stream layer may reach the device through the sound server (ALSA's pulse plugin),
        // which moves a stream whose device went away to another device instead of failing it.
        // So the device's presence is also checked with the endpoint layer, twice a second.
        const bool watch_endpoint = devices::sc_ok();
        auto next_watch = std::chrono::steady_clock::now() + 500ms;
        while (!shared.wait_stop(CHECK_EVERY)) {
            stream->check();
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
    try {
        auto output = EndpointLayer::instance().open_output(id, shared.ring, ZONE_DELAY_S);
        while (!shared.wait_stop(CHECK_EVERY)) {
            if (!output->ok())
                throw EndpointError("playback failed: the device is gone");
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
