// The capture thread of AudioEngine: the stream-layer path through the paired input, and the
// endpoint layer's loopback as fallback.
#include "audio/engine/audio_engine.h"

#include "audio/backend/audio_devices.h"
#include "audio/backend/endpoint_layer.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/base/failure_log.h"
#include "audio/base/log_line.h"
#include "audio/base/stop_scope.h"
#include "audio/dsp/band_analyser.h"
#include "audio/dsp/rate_converter.h"
#include "audio/engine/capture_run.h"
#include "audio/transport/block_queue.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/capture_window.h"
#include "audio/transport/real_time_guard.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"

#include <chrono>
#include <exception>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr std::size_t CAPTURE_QUEUE_BLOCKS = 8;
// A stream-layer block whose first frame was captured longer ago than this, as the stream says,
// is stale: four blocks, well past the layer's usual bursts of two (up to 94 ms seen).
constexpr double STALE_S = 4.0 * CHUNK / SAMPLE_RATE;
// Frames recorded longer ago than this on the endpoint path are older than the zones' delay.
constexpr int STALE_FRAMES = 2 * CHUNK;

} // namespace

void AudioEngine::_loop(std::stop_token stop, std::shared_ptr<CaptureRun> run, QString source)
{
    set_thread_name("loopback");
    const StopScope scope(stop);
    raise_thread_priority();
    try {
        bool taken = false;
        if (devices::stream_layer_usable())
            taken = _loop_stream_layer(stop, source);
        if (!taken && m_layer->available() && !stop.stop_requested())
            _loop_endpoint(stop, source);
    } catch (const std::exception &e) {
        // The stream layer's device list could not be read: this thread ends.
        log_error_line(QStringLiteral("[Loopback] ") + QString::fromUtf8(e.what()));
    }
    run->mark_done();
}

// Returns false when the endpoint path should follow (no paired input, or it did not open).
bool AudioEngine::_loop_stream_layer(std::stop_token stop, const QString &source)
{
    const QString sd_name = devices::stream_layer_name();
    const std::optional<int> index
        = devices::_sd_find_loopback(source, devices::live_sources(*m_layer));
    if (!index) {
        log_line(QStringLiteral("[Loopback] %1: no paired input found \u2014 falling back to %2 "
                                "loopback")
                     .arg(sd_name, m_layer->short_name()));
        return false;
    }
    const int rate = devices::stream_default_rate(*index).value_or(SAMPLE_RATE);
    const int cap_chunk = chunk_for_rate(rate);
    log_line(QStringLiteral("[Loopback] input device idx=%1  sr=%2  chunk=%3")
                 .arg(*index)
                 .arg(rate)
                 .arg(cap_chunk));

    const std::size_t block_floats = std::size_t(cap_chunk) * CHANNELS;
    BlockQueue queue(CAPTURE_QUEUE_BLOCKS, block_floats);
    BandAnalyser analyser;
    AudioBlock block;
    block.reserve(block_floats);
    // A capture at another rate is converted as one stream: a block converted by itself left a
    // step at every block edge (a buzz at the block rate on high notes) and lost the fraction
    // of a frame its length was cut to.
    RateConverter converter(rate, SAMPLE_RATE);
    AudioBlock converted(converter.max_out(std::size_t(cap_chunk)) * CHANNELS);
    CaptureClock stamps;
    bool opened = false;
    try {
        // Each block carries the moment it arrived: the capture thread takes blocks later, and
        // after bursts (two at once, then none for a while) several at once, so the moment it
        // takes one says little. The stream's own capture times are no better: they move by
        // tens of milliseconds when the source's latency changes (a player starts on the
        // cable). A stream just opened hands over what it recorded before: stale, and fed to
        // the zones it would only be skipped again, so it is dropped, as on the endpoint path.
        auto stream = StreamLayer::open_input(
            *index, rate, cap_chunk,
            [&queue](const float *in, unsigned long frames, bool overflow, double age_s) {
                if (overflow || age_s > STALE_S)
                    return;
                queue.try_push_copy(in, frames * CHANNELS, CaptureClock::now_ns()); // full: dropped
            });
        opened = true;
        log_line(QStringLiteral("[Loopback] %1 opened (idx=%2, sr=%3)")
                     .arg(sd_name)
                     .arg(*index)
                     .arg(rate));
        while (!stop.stop_requested()) {
            std::int64_t captured = 0;
            if (queue.pop_for(block, 100ms, &captured) != BlockQueue::Pop::Block) {
                stream->check();
                continue;
            }
            if (stop.stop_requested())
                break;
            std::size_t frames = block.size() / CHANNELS;
            const float *data = block.data();
            if (rate != SAMPLE_RATE && frames > 0) {
                if (converter.max_out(frames) * CHANNELS > converted.size())
                    continue; // longer than the stream's blocks: never delivered
                frames = converter.process(block.data(), frames, converted.data());
                if (frames == 0)
                    continue;
                data = converted.data();
            }
            // Arrival times are never early, only late: the clock follows the earliest.
            const CaptureClock::Scope stamp(stamps.stamp(frames, 0, captured));
            _distribute_and_analyse(analyser, data, frames);
        }
        stream->close();
    } catch (const std::exception &e) {
        log_line(
            QStringLiteral("[Loopback] %1 error: %2").arg(sd_name, QString::fromUtf8(e.what())));
        return opened;
    }
    return true;
}

void AudioEngine::_loop_endpoint(std::stop_token stop, const QString &source)
{
    // A capture that fails (its device goes, the sound server restarts) tries again about once
    // a second, for as long as it is the capture: the zones play again by themselves.
    FailureLog log(QStringLiteral("[Loopback] "));
    while (!stop.stop_requested()) {
        const std::uint64_t seen = m_layer->device_events();
        try {
            auto recorder = m_layer->open_loopback(source, SAMPLE_RATE, CHANNELS);
            _capture_endpoint(stop, *recorder, log);
        } catch (const std::exception &e) {
            // A read interrupted by a stop is no failure to report.
            if (!stop.stop_requested())
                log.failed(QString::fromUtf8(e.what()));
        }
        if (stop.stop_requested())
            break;
        m_layer->wait_retry(seen, stop);
    }
}

void AudioEngine::_capture_endpoint(std::stop_token stop, EndpointRecorder &recorder,
                                    FailureLog &log)
{
    const auto piece_time = std::chrono::duration<double>(double(CAPTURE_PIECE) / SAMPLE_RATE);
    BandAnalyser analyser;
    CaptureClock stamps;
    CaptureWindow window;
    RealTimeGuard guard(SAMPLE_RATE);
    const std::stop_callback interrupt(stop, [&recorder] { recorder.interrupt(); });
    AudioBlock piece(std::size_t(CAPTURE_PIECE) * CHANNELS);
    while (!stop.stop_requested()) {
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
        const std::int64_t now = CaptureClock::now_ns();
        if (!guard.real(std::size_t(CAPTURE_PIECE), waiting, now)) {
            std::this_thread::sleep_for(piece_time);
            continue;
        }
        {
            const CaptureClock::Scope stamp(
                stamps.stamp(std::size_t(CAPTURE_PIECE), recorder.buffered_frames(), now));
            _feed(piece.data(), std::size_t(CAPTURE_PIECE));
        }
        window.add(piece.data(), std::size_t(CAPTURE_PIECE),
                   [&](const float *left, std::size_t n) { _report_window(analyser, left, n); });
    }
}
