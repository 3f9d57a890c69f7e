#include "audio/backend/pulse/pulse_output.h"

#include "audio/backend/pulse/pulse_context.h"
#include "audio/transport/clock_follower.h"
#include "platform/thread_priority.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>

namespace {

// A sink of fixed latency takes its audio in pieces, and several at once when its reader catches
// up after a hiccup: the stream keeps this many pieces besides, so it never runs dry meanwhile.
constexpr double SINK_PIECES = 3.0;

// A dry stream that announces no start within this long of its underflow while it is given
// sound is stuck: after a real recovery the start comes 5-6 ms after the underflow. Waiting
// longer only lengthens the silence, while a needless flush costs at most the stream's
// buffer, right after a gap the underflow has made anyway.
constexpr std::int64_t DRY_RESET_AFTER_NS = 100'000'000;
// Flushes after which a stream still dry is given up, to be opened anew.
constexpr int DRY_FLUSHES = 3;

// How long until the next frame written to `s` plays, seconds, from the server's last timing
// report carried forward at the stream's nominal rate: the frames queued ahead of it at the
// report, plus the sink's own latency then, less what has played since. libpulse's interpolated
// latency learns a fresh stream's pace over its first seconds and reads it 2-3 ms long
// meanwhile (a zone moved to another device landed on time and then steered itself that much
// early, and back over ten seconds); the report itself is right from the start. False while
// the stream has no report yet.
bool reported_latency(pa_stream *s, int rate, double &latency_s)
{
    const pa_timing_info *t = pa_stream_get_timing_info(s);
    if (!t || t->write_index_corrupt || t->read_index_corrupt)
        return false;
    const double queued
        = double(t->write_index - t->read_index) / (double(rate) * 2 * sizeof(float));
    double since = 0.0;
    if (t->playing)
        since = double(pa_timeval_age(&t->timestamp)) / 1e6;
    latency_s = std::max(0.0, queued + double(t->sink_usec) / 1e6 - since);
    return true;
}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PulseOutput::PulseOutput(std::shared_ptr<PulseContext> context, const QByteArray &sink, int rate,
                         double sink_piece_s, double buffer_s, double request_s,
                         std::unique_ptr<ClockFollower> follower, std::stop_token stop)
    : _context(std::move(context)), _follower(std::move(follower))
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(rate);
    spec.channels = 2;
    const uint32_t frame = 2 * sizeof(float);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t((buffer_s + SINK_PIECES * sink_piece_s) * rate) * frame;
    // No prebuffering: after an underrun the stream plays on at once instead of pausing until
    // it is full again, which would add the pause to the delay for good.
    attr.prebuf = 0;
    attr.minreq = uint32_t(request_s * rate) * frame;
    attr.fragsize = uint32_t(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY
                                                      | PA_STREAM_AUTO_TIMING_UPDATE);
    {
        PulseContext::Lock lock(*_context);
        if (!_context->good(true))
            throw EndpointError("PulseAudio: " + _context->error_text());
        _stream = pa_stream_new(_context->ctx(), "zone output", &spec, nullptr);
        if (!_stream)
            throw EndpointError("cannot create a stream: " + _context->error_text());
        pa_stream_set_state_callback(_stream, &PulseOutput::on_state, this);
        pa_stream_set_write_callback(_stream, &PulseOutput::on_write, this);
        pa_stream_set_underflow_callback(_stream, &PulseOutput::on_underflow, this);
        pa_stream_set_started_callback(_stream, &PulseOutput::on_started, this);
        if (pa_stream_connect_playback(_stream, sink.constData(), &attr, flags, nullptr, nullptr)
            < 0) {
            const std::string text = _context->error_text();
            close();
            throw EndpointError("cannot open '" + sink.toStdString() + "': " + text);
        }
    }
    const std::string failed = _context->wait_ready(_stream, std::move(stop));
    if (!failed.empty()) {
        close();
        throw EndpointError("cannot open '" + sink.toStdString() + "': " + failed);
    }
}

PulseOutput::~PulseOutput()
{
    close();
}

void PulseOutput::close()
{
    PulseContext::Lock lock(*_context);
    if (!_stream)
        return;
    pa_stream_set_state_callback(_stream, nullptr, nullptr);
    pa_stream_set_write_callback(_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(_stream, nullptr, nullptr);
    pa_stream_set_started_callback(_stream, nullptr, nullptr);
    PulseContext::release_stream(_stream);
    _stream = nullptr;
}

bool PulseOutput::ok() const
{
    return !_failed.load() && _context->good();
}

void PulseOutput::on_state(pa_stream *s, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        self->_failed.store(true);
}

void PulseOutput::on_underflow(pa_stream *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->_underflows.fetch_add(1);
    // Asked here, not at the open: the server's name has surely been answered by now.
    if (self->_dry_since_ns == 0 && self->_context->pipewire())
        self->_dry_since_ns = now_ns();
}

void PulseOutput::on_started(pa_stream *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->_dry_since_ns = 0;
    self->_dry_flushes = 0;
}

void PulseOutput::watch_dry(pa_stream *s)
{
    if (_dry_since_ns == 0 || _stuck.load())
        return;
    const std::int64_t now = now_ns();
    if (now - _dry_since_ns < DRY_RESET_AFTER_NS)
        return;
    // Watched on: a stream still dry after the flush is flushed again, and after DRY_FLUSHES
    // given up.
    _dry_since_ns = now;
    if (_dry_flushes == DRY_FLUSHES) {
        _stuck.store(true);
        return;
    }
    ++_dry_flushes;
    _dry_resets.fetch_add(1);
    if (pa_operation *o = pa_stream_flush(s, nullptr, nullptr))
        pa_operation_unref(o);
}

void PulseOutput::on_write(pa_stream *s, std::size_t bytes, void *user)
{
    // The shared loop's thread serves every zone: raised once, on its first request.
    thread_local bool raised = false;
    if (!raised) {
        raise_thread_priority();
        raised = true;
    }
    auto *self = static_cast<PulseOutput *>(user);
    void *data = nullptr;
    if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data)
        return;
    const std::size_t frames = bytes / (2 * sizeof(float));
    double latency_s = 0.0;
    if (!reported_latency(s, self->_follower->rate(), latency_s)) {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative)
            latency_s = double(latency) / 1e6;
    }
    // The follower may give fewer frames than asked while the stream still holds plenty (the
    // capture is late): the server asks again for the rest, and nothing steps.
    const std::size_t given
        = self->_follower->fill(static_cast<float *>(data), frames, latency_s, now_ns());
    if (given == 0) {
        pa_stream_cancel_write(s);
        return;
    }
    pa_stream_write(s, data, given * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    self->watch_dry(s);
}
