#include "audio/engine/zone_player_loop.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/base/failure_log.h"
#include "audio/base/log_line.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/zone_ring.h"
#include "platform/thread_name.h"

#include <chrono>
#include <exception>

namespace {

using namespace std::chrono_literals;

// An open output is looked at after every device event, and this often besides: its end is
// also reported by a flag that wakes nobody, and a stream can stall without ending.
constexpr auto WATCH_EVERY = 250ms;
// An output whose ring stays this full for OUTPUT_STALL_AFTER takes nothing from it: its stream has
// stopped asking (a server that lost a request under load), or it waits for frames the ring
// cannot hold. Either way the zone plays silence with its sound waiting, until it reopens.
constexpr double STALL_FULL = 0.9;
constexpr auto OUTPUT_STALL_AFTER = 2s;
// A stream reset because it stayed dry (EndpointOutput::dry_resets()) is said in the log at
// most this often.
constexpr auto DRY_RESET_LOG_EVERY = 10s;

QString tag(int idx)
{
    return QStringLiteral("[Zone %1] ").arg(idx);
}

// Notices an open output that plays silence while its ring is full.
class StallWatch
{
public:
    explicit StallWatch(const ZoneRing &ring) : _ring(ring) { }
    bool stalled()
    {
        const auto now = std::chrono::steady_clock::now();
        if (double(_ring.frames_available()) < STALL_FULL * double(_ring.capacity()))
            _full_since = now;
        return now - _full_since >= OUTPUT_STALL_AFTER;
    }

private:
    const ZoneRing &_ring;
    std::chrono::steady_clock::time_point _full_since = std::chrono::steady_clock::now();
};

void play_device(std::stop_token stop, int idx, const QString &id, ZonePlayerShared &shared)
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
            auto output = layer.open_output(id, shared.ring, shared.timing, stop);
            if (const QString note = output->format_note(); !note.isEmpty() && !log.quiet())
                log_line(tag(idx) + note);
            shared.silent.store(false);
            log.working(QStringLiteral("playing again"));
            StallWatch watch(*shared.ring);
            std::uint64_t resets_said = 0;
            auto reset_said_at = std::chrono::steady_clock::now() - DRY_RESET_LOG_EVERY;
            const auto say_resets = [&] {
                const std::uint64_t resets = output->dry_resets();
                const auto now = std::chrono::steady_clock::now();
                if (resets == resets_said || now - reset_said_at < DRY_RESET_LOG_EVERY)
                    return;
                log_line(tag(idx)
                         + QStringLiteral("the stream stayed silent after running dry; "
                                          "reset it (%1 so far)")
                               .arg(resets));
                resets_said = resets;
                reset_said_at = now;
            };
            const auto publish = [&] {
                shared.jumps.store(done.jumps + output->follower().jumps());
                shared.starved_frames.store(done.starved_frames
                                            + output->follower().starved_frames());
                shared.underflows.store(done.underflows + output->underflows());
            };
            // VELMORA_TRACE_FOLLOWER set: the follower's state every 100 ms, to see how a
            // zone lands and steers (target, reach, error in ms; correction in ppm).
            static const bool trace = qEnvironmentVariableIsSet("VELMORA_TRACE_FOLLOWER");
            while (!stop.stop_requested() && output->ok()) {
                seen = layer.wait_device_event(seen, stop, trace ? 100ms : WATCH_EVERY);
                publish();
                say_resets();
                if (trace) {
                    const ClockFollower &f = output->follower();
                    log_line(
                        tag(idx)
                        + QStringLiteral("TRACE t=%1 target=%2 lat=%3 err=%4 ppm=%5 jumps=%6")
                              .arg(double(
                                       std::chrono::steady_clock::now().time_since_epoch().count())
                                       / 1e9,
                                   0, 'f', 3)
                              .arg(f.target_s() * 1e3, 0, 'f', 2)
                              .arg(f.latency_s() * 1e3, 0, 'f', 2)
                              .arg(f.error_s() * 1e3, 0, 'f', 2)
                              .arg(f.ratio_ppm(), 0, 'f', 0)
                              .arg(f.jumps()));
                }
                if (output->stuck())
                    throw EndpointError("playback stayed silent after running dry; reopening");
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
    if (!id.isEmpty() && !stop.stop_requested() && shared->layer->available())
        play_device(stop, idx, id, *shared);
    shared->ended.store(true);
}
