#include "audio/pulse_recorder.h"

#include "audio/audio_format.h"
#include "audio/pulse_context.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using namespace std::chrono_literals;

pa_buffer_attr record_buffers(int rate, int channels)
{
    const uint32_t block = uint32_t(CHUNK) * uint32_t(rate) / uint32_t(SAMPLE_RATE)
        * uint32_t(channels) * sizeof(float);
    pa_buffer_attr a;
    // At most four blocks: after a stall the server drops the oldest audio instead of building
    // a backlog of seconds.
    a.maxlength = 4 * block;
    a.tlength = uint32_t(-1);
    a.prebuf = uint32_t(-1);
    a.minreq = uint32_t(-1);
    // Small fragments (2.7 ms) let a read of one block return soon after its last frame
    // arrives, paced by real time: the capture side's share of the zones' delay.
    a.fragsize = block / 16;
    return a;
}

} // namespace

PulseRecorder::PulseRecorder(std::shared_ptr<PulseContext> context, const QByteArray &source,
                             int rate, int channels, const char *what)
    : m_context(std::move(context)), m_frame_bytes(std::size_t(channels) * sizeof(float))
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(rate);
    spec.channels = uint8_t(channels);
    const pa_buffer_attr attr = record_buffers(rate, channels);
    const auto flags
        = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    {
        PulseContext::Lock lock(*m_context);
        if (!m_context->good(true))
            throw EndpointError("PulseAudio: " + m_context->error_text());
        m_stream = pa_stream_new(m_context->ctx(), what, &spec, nullptr);
        if (!m_stream)
            throw EndpointError("cannot create a stream: " + m_context->error_text());
        pa_stream_set_state_callback(m_stream, &PulseRecorder::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseRecorder::on_read, this);
        if (pa_stream_connect_record(m_stream, source.constData(), &attr, flags) < 0) {
            const std::string text = m_context->error_text();
            close();
            throw EndpointError("cannot open '" + source.toStdString() + "': " + text);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + PulseContext::CONNECT_TIMEOUT;
    for (;;) {
        pa_stream_state_t st;
        {
            PulseContext::Lock lock(*m_context);
            st = pa_stream_get_state(m_stream);
        }
        if (st == PA_STREAM_READY)
            return;
        if (!PA_STREAM_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline) {
            const std::string text = PA_STREAM_IS_GOOD(st) ? std::string("no answer in time")
                                                           : m_context->error_text();
            close();
            throw EndpointError("cannot open '" + source.toStdString() + "': " + text);
        }
        wait(20ms);
    }
}

PulseRecorder::~PulseRecorder()
{
    close();
}

void PulseRecorder::close()
{
    PulseContext::Lock lock(*m_context);
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseRecorder::record(float *out, std::size_t frames)
{
    auto *dst = reinterpret_cast<unsigned char *>(out);
    std::size_t left = frames * m_frame_bytes;
    while (left > 0) {
        if (m_interrupted.load())
            throw EndpointError("recording stopped");
        {
            PulseContext::Lock lock(*m_context);
            if (!m_context->good(true) || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
                const int err = pa_context_errno(m_context->ctx());
                throw EndpointError(std::string("recording failed: ")
                                    + (err ? pa_strerror(err) : "the device is gone"));
            }
            const std::size_t n = take_locked(dst, left);
            dst += n;
            left -= n;
        }
        if (left > 0)
            wait(100ms); // woken by the next fragment; the timeout notices a dead connection
    }
}

std::size_t PulseRecorder::take_locked(unsigned char *dst, std::size_t want)
{
    std::size_t taken = 0;
    while (taken < want) {
        const void *data = nullptr;
        std::size_t len = 0;
        if (pa_stream_peek(m_stream, &data, &len) < 0)
            throw EndpointError(std::string("recording failed: ")
                                + pa_strerror(pa_context_errno(m_context->ctx())));
        if (len == 0)
            break;
        const std::size_t avail = len - m_peek_offset;
        const std::size_t n = std::min(avail, want - taken);
        if (data)
            std::memcpy(dst + taken, static_cast<const unsigned char *>(data) + m_peek_offset, n);
        else
            std::memset(dst + taken, 0, n); // a hole in the recording reads as silence
        taken += n;
        if (n == avail) {
            pa_stream_drop(m_stream);
            m_peek_offset = 0;
        } else {
            m_peek_offset += n;
        }
    }
    return taken;
}

std::size_t PulseRecorder::buffered_frames()
{
    PulseContext::Lock lock(*m_context);
    const std::size_t bytes = pa_stream_readable_size(m_stream);
    if (bytes == std::size_t(-1))
        return 0;
    return (bytes - std::min(bytes, m_peek_offset)) / m_frame_bytes;
}

void PulseRecorder::interrupt()
{
    m_interrupted.store(true);
    wake();
}

void PulseRecorder::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_cv.notify_all();
}

void PulseRecorder::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, timeout, [this] { return m_woken; });
    m_woken = false;
}

void PulseRecorder::on_read(pa_stream *, std::size_t, void *user)
{
    static_cast<PulseRecorder *>(user)->wake();
}

void PulseRecorder::on_state(pa_stream *, void *user)
{
    static_cast<PulseRecorder *>(user)->wake();
}
