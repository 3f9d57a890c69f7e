#include "audio/engine/zone_player_loop.h"

#include "audio/backend/audio_devices.h"
#include "audio/backend/endpoint_layer.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/base/failure_log.h"
#include "audio/base/log_line.h"
#include "audio/base/stop_scope.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/play_time_filter.h"
#include "audio/transport/zone_ring.h"
#include "platform/thread_name.h"

#include <chrono>
#include <exception>

namespace {

using namespace std::chrono_literals;

// How often a stream-layer stream is checked (PortAudio reports a stopped stream only when
// asked).
constexpr auto CHECK_EVERY = 50ms;
// An open output is looked at after every device event, and this often besides: its end is
// also reported by a flag that wakes nobody, and a stream can stall without ending.
constexpr auto WATCH_EVERY = 250ms;
// An output whose ring stays this full for OUTPUT_STALL_AFTER takes nothing from it: its stream has
// stopped asking (a server that lost a request under load), or it waits for frames the ring
// cannot hold. Either way the zone plays silence with its sound waiting, until it reopens.
constexpr double STALL_FULL = 0.9;
constexpr auto OUTPUT_STALL_AFTER = 2s;

// The stream layer hands capture blocks over and asks for output buffers in bursts (two at
// once, then none for a block's time) when it reaches the sound server through ALSA: a frame
// may reach the output a block later than on the endpoint path, and an early callback asks for
// frames a block further ahead.
constexpr double STREAM_LAYER_ROOM_S = 2.0 * CHUNK / SAMPLE_RATE;

QString tag(int idx)
{
    return QStringLiteral("[Zone %1] ").arg(idx);
}

// Notices an open output that plays silence while its ring is full.
class StallWatch
{
public:
    explicit StallWatch(const ZoneRing &ring) : m_ring(ring) { }
    bool stalled()
    {
        const auto now = std::chrono::steady_clock::now();
        if (double(m_ring.frames_available()) < STALL_FULL * double(m_ring.capacity()))
            m_full_since = now;
        return now - m_full_since >= OUTPUT_STALL_AFTER;
    }

private:
    const ZoneRing &m_ring;
    std::chrono::steady_clock::time_point m_full_since = std::chrono::steady_clock::now();
};

// Plays on the stream layer until the stream fails, the device goes, or `stop`.
void play_stream_once(std::stop_token stop, int idx, const QString &id, int index,
                      ZonePlayerShared &shared, FailureLog &log)
{
    EndpointLayer &layer = *shared.layer;
    const int rate = devices::stream_default_rate(index).value_or(SAMPLE_RATE);
    const int out_chunk = chunk_for_rate(rate);
    if (!log.quiet())
        log_line(tag(idx) + QStringLiteral("output sr=%1, chunk=%2").arg(rate).arg(out_chunk));
    // The device's clock is followed as on the endpoint path, from play times smoothed first and
    // the reach held at its peak, as the stream asks for its buffers in bursts. Both outlive
    // the stream.
    OutputTiming timing = shared.timing;
    timing.room_s += STREAM_LAYER_ROOM_S;
    ClockFollower follower(shared.ring, rate, timing);
    PlayTimeFilter play_time(rate);
    auto callback = [&follower, &play_time](float *out, unsigned long frames, double reported_s) {
        const auto at = play_time.next(CaptureClock::now_ns(), reported_s, frames);
        follower.fill_at(out, frames, at.play_ns, at.reach_s);
    };
    auto stream = StreamLayer::open_output(index, rate, out_chunk, callback);
    shared.silent.store(false);
    log.working();
    // The stream layer may reach the device through the sound server (ALSA's pulse plugin),
    // which moves a stream whose device went away to another device instead of failing it. So
    // after every device event the endpoint layer is asked whether the device is still there.
    std::uint64_t seen = layer.device_events();
    while (!stop.stop_requested()) {
        const std::uint64_t now = layer.wait_device_event(seen, stop, CHECK_EVERY);
        stream->check();
        if (now != seen && !stop.stop_requested() && layer.available() && !layer.speaker_name(id))
            throw StreamError("device '" + id.toStdString() + "' is gone");
        seen = now;
    }
    stream->close();
}

void play_stream_layer(std::stop_token stop, int idx, const QString &id, ZonePlayerShared &shared)
{
    EndpointLayer &layer = *shared.layer;
    FailureLog log(tag(idx));
    devices::DeviceSources sources = devices::live_sources(layer);
    while (!stop.stop_requested()) {
        const std::uint64_t seen = layer.device_events();
        try {
            const std::optional<int> index = devices::_sd_find_output(id, sources);
            if (index)
                play_stream_once(stop, idx, id, *index, shared, log);
            else
                log.failed(QStringLiteral("%1: device not found for '%2'")
                               .arg(devices::stream_layer_name(), id));
        } catch (const std::exception &e) {
            // A failed look-up or stream: the zone tries again, it is not silenced for good.
            log.failed(QString::fromUtf8(e.what()));
        }
        if (stop.stop_requested())
            break;
        shared.silent.store(true);
        // Retries look the device up quietly; the first look-up said what it found.
        sources.log = [](const QString &) {};
        layer.wait_retry(seen, stop);
    }
}

void play_endpoint_layer(std::stop_token stop, int idx, const QString &id, ZonePlayerShared &shared)
{
    EndpointLayer &layer = *shared.layer;
    FailureLog log(tag(idx));
    struct
    {
        std::uint64_t jumps = 0, starved_frames = 0, underflows = 0;
    } done; // of the outputs closed before
    bool first = true;
    while (!stop.stop_requested()) {
        std::uint64_t seen = layer.device_events();
        if (!first)
            shared.reopens.fetch_add(1);
        first = false;
        // An output's counts add to those its predecessors last published.
        done = {shared.jumps.load(), shared.starved_frames.load(), shared.underflows.load()};
        try {
            auto output = layer.open_output(id, shared.ring, shared.timing);
            shared.silent.store(false);
            log.working(QStringLiteral("playing again"));
            StallWatch watch(*shared.ring);
            const auto publish = [&] {
                shared.jumps.store(done.jumps + output->follower().jumps());
                shared.starved_frames.store(done.starved_frames
                                            + output->follower().starved_frames());
                shared.underflows.store(done.underflows + output->underflows());
            };
            while (!stop.stop_requested() && output->ok()) {
                seen = layer.wait_device_event(seen, stop, WATCH_EVERY);
                publish();
                if (watch.stalled())
                    throw EndpointError("playback stalled: its stream took no sound for 2 s; "
                                        "reopening");
            }
            if (!stop.stop_requested())
                throw EndpointError("playback failed: the device is gone");
        } catch (const std::exception &e) {
            // An open given up because the zone stops is no failure to report.
            if (!stop.stop_requested())
                log.failed(QString::fromUtf8(e.what()));
        }
        if (stop.stop_requested())
            break;
        shared.silent.store(true);
        layer.wait_retry(seen, stop);
    }
}

} // namespace

void zone_player_loop(std::stop_token stop, int idx, QString id,
                      std::shared_ptr<ZonePlayerShared> shared)
{
    set_thread_name(QStringLiteral("zone%1-player").arg(idx).toUtf8().constData());
    const StopScope scope(stop);
    if (!id.isEmpty() && !stop.stop_requested()) {
        if (devices::stream_layer_usable())
            play_stream_layer(stop, idx, id, *shared);
        else if (shared->layer->available())
            play_endpoint_layer(stop, idx, id, *shared);
    }
    shared->ended.store(true);
}
