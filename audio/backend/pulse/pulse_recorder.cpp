#include "audio/backend/pulse/pulse_recorder.h"

#include "audio/backend/pulse/pulse_context.h"
#include "audio/base/audio_format.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

// The most the server keeps for a stream, in blocks.
constexpr std::size_t RING_BLOCKS = 4;
// A stream that delivers nothing for this long while its device is not suspended has stalled (a
// server that lost track of it under load): the read fails, and the capture opens it again. An
// idle null sink (a cable nothing plays into) renders in steps of up to two seconds, so the
// wait is longer than that.
constexpr auto CAPTURE_STALL_AFTER = 5000ms;
// A stream that delivers only holes (no audio, just their length) for this long has lost its
// place in the server (seen on PipeWire under load: digital silence for minutes while the
// device itself played): it is opened again as well.
constexpr auto HOLES_AFTER = 1500ms;

std::int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

pa_buffer_attr record_buffers(int rate, int channels, int fragment_frames)
{
    const uint32_t block = uint32_t(CHUNK) * uint32_t(rate) / uint32_t(SAMPLE_RATE)
        * uint32_t(channels) * sizeof(float);
    pa_buffer_attr a;
    // At most four blocks: after a stall the server drops the oldest audio instead of building
    // a backlog of seconds.
    a.maxlength = uint32_t(RING_BLOCKS) * block;
    a.tlength = uint32_t(-1);
    a.prebuf = uint32_t(-1);
    a.minreq = uint32_t(-1);
    // Small fragments let a read return soon after its last frame arrives, paced by real time:
    // the capture side's share of the outputs' delay. Each costs the server and this process a
    // wake-up, so they are no smaller than the reads.
    a.fragsize = uint32_t(fragment_frames) * uint32_t(channels) * sizeof(float);
    return a;
}

} // namespace

PulseRecorder::PulseRecorder(std::shared_ptr<PulseContext> context, const QByteArray &source,
                             int rate, int channels, int fragment_frames, const char *what,
                             double source_piece_s, std::stop_token stop)
    : _context(std::move(context))
    , _channels(std::size_t(channels))
    , _stall_after(CAPTURE_STALL_AFTER + std::chrono::milliseconds(long(2000 * source_piece_s)))
    ,
    // Twice what the server keeps at most, so a reader held up that long loses nothing.
    _ring(2 * RING_BLOCKS * std::size_t(CHUNK) * std::size_t(rate) / SAMPLE_RATE
          * std::size_t(channels))
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(rate);
    spec.channels = uint8_t(channels);
    const pa_buffer_attr attr = record_buffers(rate, channels, fragment_frames);
    const auto flags
        = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    {
        PulseContext::Lock lock(*_context);
        if (!_context->good(true))
            throw EndpointError("PulseAudio: " + _context->error_text());
        _stream = pa_stream_new(_context->ctx(), what, &spec, nullptr);
        if (!_stream)
            throw EndpointError("cannot create a stream: " + _context->error_text());
        pa_stream_set_state_callback(_stream, &PulseRecorder::on_state, this);
        pa_stream_set_read_callback(_stream, &PulseRecorder::on_read, this);
        pa_stream_set_suspended_callback(_stream, &PulseRecorder::on_suspended, this);
        if (pa_stream_connect_record(_stream, source.constData(), &attr, flags) < 0) {
            const std::string text = _context->error_text();
            close();
            throw EndpointError("cannot open '" + source.toStdString() + "': " + text);
        }
    }
    if (const std::string error = _context->wait_ready(_stream, std::move(stop)); !error.empty()) {
        close();
        throw EndpointError("cannot open '" + source.toStdString() + "': " + error);
    }
    _real_ns.store(steady_ns());
}

PulseRecorder::~PulseRecorder()
{
    close();
}

void PulseRecorder::close()
{
    PulseContext::Lock lock(*_context);
    if (!_stream)
        return;
    pa_stream_set_state_callback(_stream, nullptr, nullptr);
    pa_stream_set_read_callback(_stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(_stream, nullptr, nullptr);
    PulseContext::release_stream(_stream);
    _stream = nullptr;
}

void PulseRecorder::record(float *out, std::size_t frames)
{
    std::size_t left = frames * _channels;
    const std::size_t size = _ring.size();
    auto last_data = std::chrono::steady_clock::now();
    const std::int64_t start_ns = steady_ns();
    if (start_ns - _hole_ns.load() < 500'000'000
        && start_ns - _real_ns.load() >= std::chrono::nanoseconds(HOLES_AFTER).count())
        throw EndpointError("recording stalled: the server sends only gaps; reopening");
    for (;;) {
        if (_interrupted.load())
            throw EndpointError("recording stopped");
        const std::uint64_t read = _read.load(std::memory_order_relaxed);
        const std::uint64_t avail = _written.load(std::memory_order_acquire) - read;
        std::size_t n = std::size_t(std::min<std::uint64_t>(avail, left));
        const std::size_t at = std::size_t(read % size);
        const std::size_t first = std::min(n, size - at);
        std::copy_n(_ring.data() + at, first, out);
        std::copy_n(_ring.data(), n - first, out + first);
        out += n;
        left -= n;
        _read.store(read + n, std::memory_order_release);
        if (left == 0)
            return;
        if (_failed.load())
            throw EndpointError("recording failed: the device is gone");
        const auto now = std::chrono::steady_clock::now();
        if (n > 0 || _suspended.load())
            last_data = now;
        else if (now - last_data >= _stall_after)
            throw EndpointError("recording stalled: no sound for "
                                + std::to_string(_stall_after.count()) + " ms; reopening");
        // Woken once the rest has arrived, by a failure or by interrupt().
        wait(read + n + left, 100ms);
    }
}

void PulseRecorder::drain(pa_stream *s)
{
    const std::size_t size = _ring.size();
    for (;;) {
        const void *data = nullptr;
        std::size_t len = 0;
        if (pa_stream_peek(s, &data, &len) < 0 || len == 0)
            return;
        const std::size_t samples = len / sizeof(float);
        const std::uint64_t written = _written.load(std::memory_order_relaxed);
        const std::uint64_t room = size - (written - _read.load(std::memory_order_acquire));
        // Whole frames only; what finds no room is lost (the reader has stalled for long).
        std::size_t n = std::size_t(std::min<std::uint64_t>(samples, room));
        n -= n % _channels;
        const std::size_t at = std::size_t(written % size);
        const std::size_t first = std::min(n, size - at);
        if (data) {
            _real_ns.store(steady_ns());
            const auto *in = static_cast<const float *>(data);
            std::copy_n(in, first, _ring.data() + at);
            std::copy_n(in + first, n - first, _ring.data());
        } else {
            // A hole in the recording reads as silence.
            _hole_ns.store(steady_ns());
            std::fill_n(_ring.data() + at, first, 0.0f);
            std::fill_n(_ring.data(), n - first, 0.0f);
        }
        // Sequentially consistent, as the reader's _wake_at: on_read sees the reader's target,
        // or the reader's wait sees these frames.
        _written.store(written + n);
        pa_stream_drop(s);
    }
}

std::size_t PulseRecorder::buffered_frames()
{
    const std::uint64_t avail
        = _written.load(std::memory_order_acquire) - _read.load(std::memory_order_relaxed);
    return std::size_t(avail) / _channels;
}

void PulseRecorder::interrupt()
{
    _interrupted.store(true);
    wake();
}

void PulseRecorder::wake()
{
    {
        std::lock_guard lock(_mutex);
        _woken = true;
    }
    _cv.notify_all();
}

void PulseRecorder::wait(std::uint64_t until, std::chrono::milliseconds timeout)
{
    _wake_at.store(until);
    std::unique_lock lock(_mutex);
    _cv.wait_for(lock, timeout, [&] { return _woken || _written.load() >= until; });
    _woken = false;
}

void PulseRecorder::on_read(pa_stream *s, std::size_t, void *user)
{
    auto *self = static_cast<PulseRecorder *>(user);
    self->drain(s);
    // A fragment that does not complete the waiting read would wake the reader for nothing.
    if (self->_written.load() >= self->_wake_at.load())
        self->wake();
}

void PulseRecorder::on_suspended(pa_stream *s, void *user)
{
    static_cast<PulseRecorder *>(user)->_suspended.store(pa_stream_is_suspended(s) == 1);
}

void PulseRecorder::on_state(pa_stream *s, void *user)
{
    auto *self = static_cast<PulseRecorder *>(user);
    // A stream also fails when its connection does.
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        self->_failed.store(true);
    self->wake();
}
