// The capture threads of AudioEngine: the layer's loopback of the capture source, and of each
// other source a zone plays (a speaker's sound or a microphone), read piece by piece into the
// zones of that source.
#include "audio/engine/audio_engine.h"

#include "audio/backend/endpoint_layer.h"
#include "audio/base/failure_log.h"
#include "audio/base/log_line.h"
#include "audio/base/zone_source.h"
#include "audio/dsp/band_analyser.h"
#include "audio/engine/capture_run.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/capture_window.h"
#include "audio/transport/real_time_guard.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <array>
#include <chrono>
#include <exception>
#include <thread>

namespace {

// Frames recorded longer ago than this are older than the zones' delay.
constexpr int STALE_FRAMES = 2 * CHUNK;

} // namespace

void AudioEngine::_loop(std::stop_token stop, std::shared_ptr<CaptureRun> run,
                        std::shared_ptr<SourceFeed> feed, QString source)
{
    if (feed->id.isEmpty())
        set_thread_name("loopback");
    else
        set_thread_name(QStringLiteral("source-%1").arg(feed->serial).toUtf8().constData());
    raise_thread_priority();
    if (_layer->available() && !stop.stop_requested())
        _loop_endpoint(stop, *feed, source);
    _release_zones(*feed);
    run->mark_done();
}

void AudioEngine::_loop_endpoint(std::stop_token stop, SourceFeed &feed, const QString &source)
{
    // A capture that fails (its device goes, the sound server restarts) tries again about once
    // a second, for as long as it is the capture: the zones play again by themselves. Meanwhile
    // the source's zones say they are silent.
    FailureLog log(feed.id.isEmpty() ? QStringLiteral("[Loopback] ")
                                     : QStringLiteral("[Source %1] ").arg(feed.id));
    while (!stop.stop_requested() && !_finished(feed)) {
        const std::uint64_t seen = _layer->device_events();
        try {
            const QString device = zone_source::device(source);
            auto recorder = zone_source::is_microphone(source)
                ? _layer->open_microphone(device, SAMPLE_RATE, CHANNELS, stop)
                : _layer->open_loopback(device, SAMPLE_RATE, CHANNELS, stop);
            _capture_endpoint(stop, *recorder, log, feed);
        } catch (const std::exception &e) {
            // A read interrupted by a stop is no failure to report.
            if (!stop.stop_requested()) {
                log.failed(QString::fromUtf8(e.what()));
                feed.missing->store(true);
            }
        }
        // Its zones are free for another source while it cannot play them.
        _release_zones(feed);
        if (stop.stop_requested() || _finished(feed))
            break;
        _layer->wait_retry(seen, stop);
    }
}

void AudioEngine::_capture_endpoint(std::stop_token stop, EndpointRecorder &recorder,
                                    FailureLog &log, SourceFeed &feed)
{
    const auto piece_time = std::chrono::duration<double>(double(CAPTURE_PIECE) / SAMPLE_RATE);
    BandAnalyser analyser;
    CaptureClock stamps;
    CaptureWindow window;
    RealTimeGuard guard(SAMPLE_RATE);
    const std::stop_callback interrupt(stop, [&recorder] { recorder.interrupt(); });
    AudioBlock piece(std::size_t(CAPTURE_PIECE) * CHANNELS);
    std::array<std::int64_t, 4> wanted_since {};
    while (!stop.stop_requested() && !_finished(feed)) {
        const std::size_t waiting = recorder.buffered_frames();
        recorder.record(piece.data(), std::size_t(CAPTURE_PIECE));
        // Audio that waited longer than any zone's delay (capture just began, or the thread
        // was held up for long) can no longer play on time: it is dropped here rather than fed
        // to the zones, which would only skip it.
        if (waiting >= std::size_t(STALE_FRAMES) || stop.stop_requested())
            continue;
        // Working again once sound flows, not when the stream opens: a stream that opens and
        // then delivers nothing is no recovery.
        log.working(QStringLiteral("recording again"));
        feed.missing->store(false);
        const std::int64_t now = CaptureClock::now_ns();
        if (!guard.real(std::size_t(CAPTURE_PIECE), waiting, now)) {
            std::this_thread::sleep_for(piece_time);
            continue;
        }
        // A recorder that knows when its sound arrived stamps the piece itself; for the others
        // it is the read's return less what was recorded behind it.
        const std::optional<std::int64_t> at = recorder.last_frame_ns();
        const std::int64_t stamp
            = at ? *at : stamps.stamp(std::size_t(CAPTURE_PIECE), recorder.buffered_frames(), now);
        _feed_source(feed, piece.data(), std::size_t(CAPTURE_PIECE), stamp, wanted_since);
        window.add(piece.data(), std::size_t(CAPTURE_PIECE), [&](const float *left, std::size_t n) {
            _report_window(feed, analyser, left, n);
        });
    }
}
