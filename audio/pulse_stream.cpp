/*
 * Plays or records interleaved float audio with calls that block until the whole request is done.
 * Construction starts the main loop's thread, then waits for the context and after it the stream
 * to become ready. From there the calling thread holds the loop lock and sleeps in
 * pa_threaded_mainloop_wait(), which gives the lock up meanwhile; the callbacks carry no data and
 * only wake it. After waking, the caller reads states and sizes again itself, so it does not
 * matter which callback woke it.
 */
#include "audio/pulse_stream.h"

#include "audio/audio_format.h"
#include "audio/endpoint_layer.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A block is CHUNK frames scaled from SAMPLE_RATE to the stream's rate, in bytes: at twice
// SAMPLE_RATE it has twice the frames and lasts as long. A field set to uint32_t(-1) is left to
// the server.
pa_buffer_attr small_buffers(int rate, int channels, bool record)
{
    // About two blocks of server-side buffering: low latency, with room for a late block.
    const uint32_t block = uint32_t(CHUNK) * uint32_t(rate) / uint32_t(SAMPLE_RATE)
        * uint32_t(channels) * sizeof(float);
    pa_buffer_attr a;
    // A record stream keeps at most four blocks: after a stall the server drops the oldest
    // audio instead of building a backlog of seconds.
    a.maxlength = record ? 4 * block : uint32_t(-1);
    // Playback: two blocks in all, refilled in quarter blocks so the buffer stays near full.
    a.tlength = record ? uint32_t(-1) : 2 * block;
    // Playback starts once one block is queued, half of the target.
    a.prebuf = record ? uint32_t(-1) : block;
    a.minreq = record ? uint32_t(-1) : block / 4;
    // Small fragments (2.7 ms) let a blocking read of one block return soon after its last
    // frame arrives, paced by real time: the capture side's share of the zones' delay.
    a.fragsize = record ? block / 16 : uint32_t(-1);
    return a;
}

} // namespace

// The main loop lock, held while the stream is used from the calling thread.
struct PulseStream::Lock
{
    pa_threaded_mainloop *loop;
    explicit Lock(pa_threaded_mainloop *l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    // Runs on scope exit, so also when check_locked() throws out of write() or read().
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
};

PulseStream::PulseStream(pa_stream_direction_t dir, const QByteArray &device, int rate,
                         int channels, const char *what)
    : m_channels(channels)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        throw EndpointError("cannot create a PulseAudio main loop");
    m_ctx = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Velmora");
    if (!m_ctx)
        fail("cannot create a PulseAudio context");
    pa_context_set_state_callback(m_ctx, &PulseStream::on_state, this);
    if (pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        fail(std::string("cannot connect to PulseAudio: ") + pa_strerror(pa_context_errno(m_ctx)));
    // Taken before the thread starts, so the loop handles no events until connect_locked() waits.
    pa_threaded_mainloop_lock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_unlock(m_loop);
        fail("cannot start the PulseAudio main loop");
    }
    // From here on close() must lock the loop and stop its thread; after a failed start it does
    // neither.
    m_started = true;
    try {
        connect_locked(dir, device, rate, channels, what);
    } catch (...) {
        // The lock has to go first: close() stops the thread, which cannot finish while this one
        // holds the lock. The destructor does not run after a throwing constructor, hence the
        // explicit close().
        pa_threaded_mainloop_unlock(m_loop);
        close();
        throw;
    }
    pa_threaded_mainloop_unlock(m_loop);
}

PulseStream::~PulseStream()
{
    close();
}

void PulseStream::write(const float *data, std::size_t frames)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    std::size_t left = frames * std::size_t(m_channels) * sizeof(float);
    Lock lock(m_loop);
    while (left > 0) {
        check_locked("playback failed");
        const std::size_t room = pa_stream_writable_size(m_stream);
        if (room == 0 || room == std::size_t(-1)) {
            pa_threaded_mainloop_wait(m_loop);
            continue;
        }
        // With 8000 bytes left and room for 6000, this pass writes 6000 and later ones the other
        // 2000.
        const std::size_t n = std::min(room, left);
        if (pa_stream_write(m_stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            throw EndpointError(std::string("playback failed: ")
                                + pa_strerror(pa_context_errno(m_ctx)));
        bytes += n;
        left -= n;
    }
}

void PulseStream::read(float *out, std::size_t frames)
{
    auto *dst = reinterpret_cast<uint8_t *>(out);
    std::size_t left = frames * std::size_t(m_channels) * sizeof(float);
    Lock lock(m_loop);
    while (left > 0) {
        check_locked("recording failed");
        const void *data = nullptr;
        std::size_t len = 0;
        if (pa_stream_peek(m_stream, &data, &len) < 0)
            throw EndpointError(std::string("recording failed: ")
                                + pa_strerror(pa_context_errno(m_ctx)));
        // Nothing has arrived, so there is nothing to drop; a hole differs in having a length but
        // a null pointer.
        if (len == 0) {
            pa_threaded_mainloop_wait(m_loop);
            continue;
        }
        // Peeking returns the same fragment until it is dropped, so the offset marks how much of
        // it is used. If 1000 bytes are wanted from a fresh one of 4096, the offset becomes 1000
        // and the next read() starts with the remaining 3096.
        const std::size_t avail = len - m_peek_offset;
        const std::size_t n = std::min(avail, left);
        if (data)
            std::memcpy(dst, static_cast<const uint8_t *>(data) + m_peek_offset, n);
        else
            std::memset(dst, 0, n); // a hole in the recording reads as silence
        dst += n;
        left -= n;
        if (n == avail) {
            pa_stream_drop(m_stream);
            m_peek_offset = 0;
        } else {
            m_peek_offset += n;
        }
    }
}

// The readable size still counts the used part of the current fragment, so that is taken off: 4096
// bytes with an offset of 1600 are 312 stereo frames. A failed query gives 0 instead of throwing.
std::size_t PulseStream::buffered_frames()
{
    Lock lock(m_loop);
    const std::size_t bytes = pa_stream_readable_size(m_stream);
    if (bytes == std::size_t(-1))
        return 0;
    return (bytes - std::min(bytes, m_peek_offset)) / (std::size_t(m_channels) * sizeof(float));
}

void PulseStream::on_state(pa_context *, void *user)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream *>(user)->m_loop, 0);
}
void PulseStream::on_stream_state(pa_stream *, void *user)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream *>(user)->m_loop, 0);
}
// Serves both directions; the byte count is ignored because write() and read() ask for it again
// under the lock.
void PulseStream::on_io(pa_stream *, std::size_t, void *user)
{
    pa_threaded_mainloop_signal(static_cast<PulseStream *>(user)->m_loop, 0);
}

// For the constructor's steps outside the lock, since close() takes it once the loop runs. Callers
// build the text first, while the context that holds the error code still exists.
void PulseStream::fail(const std::string &text)
{
    close();
    throw EndpointError(text);
}

// Called with the loop locked. A throw leaves the cleanup to the constructor, which unlocks before
// it closes.
void PulseStream::connect_locked(pa_stream_direction_t dir, const QByteArray &device, int rate,
                                 int channels, const char *what)
{
    // The state is read before each wait: a context that is ready already may send no further
    // signal.
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(m_ctx);
        if (st == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(st))
            throw EndpointError(std::string("cannot connect to PulseAudio: ")
                                + pa_strerror(pa_context_errno(m_ctx)));
        pa_threaded_mainloop_wait(m_loop);
    }
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(rate);
    spec.channels = uint8_t(channels);
    m_stream = pa_stream_new(m_ctx, what, &spec, nullptr);
    if (!m_stream)
        throw EndpointError(std::string("cannot create a stream: ")
                            + pa_strerror(pa_context_errno(m_ctx)));
    pa_stream_set_state_callback(m_stream, &PulseStream::on_stream_state, this);
    pa_stream_set_write_callback(m_stream, &PulseStream::on_io, this);
    pa_stream_set_read_callback(m_stream, &PulseStream::on_io, this);
    const pa_buffer_attr attr = small_buffers(rate, channels, dir == PA_STREAM_RECORD);
    const auto flags
        = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    const int rc = dir == PA_STREAM_RECORD
        ? pa_stream_connect_record(m_stream, device.constData(), &attr, flags)
        : pa_stream_connect_playback(m_stream, device.constData(), &attr, flags, nullptr, nullptr);
    if (rc < 0)
        throw EndpointError(std::string("cannot open '") + device.constData()
                            + "': " + pa_strerror(pa_context_errno(m_ctx)));
    for (;;) {
        const pa_stream_state_t st = pa_stream_get_state(m_stream);
        if (st == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(st))
            throw EndpointError(std::string("cannot open '") + device.constData()
                                + "': " + pa_strerror(pa_context_errno(m_ctx)));
        pa_threaded_mainloop_wait(m_loop);
    }
}

// Needs the lock and a connected stream. It runs on every pass of the read and write loops, so a
// device lost during a wait ends the call; the fallback text covers a stream that ended without an
// error code.
void PulseStream::check_locked(const char *what)
{
    if (pa_context_get_state(m_ctx) != PA_CONTEXT_READY
        || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        const int err = pa_context_errno(m_ctx);
        throw EndpointError(std::string(what) + ": "
                            + (err ? pa_strerror(err) : "the device is gone"));
    }
}

// Also handles a half-built object, as each part is released only if it exists, and a second call
// finds nothing left. The stream goes before its context, and the loop that runs both goes last.
void PulseStream::close()
{
    if (m_loop && m_started)
        pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
        // Without this, disconnecting would call back into an object being torn down.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_ctx) {
        pa_context_set_state_callback(m_ctx, nullptr, nullptr);
        pa_context_disconnect(m_ctx);
        pa_context_unref(m_ctx);
        m_ctx = nullptr;
    }
    if (m_loop && m_started) {
        // Stopping waits for the loop's thread, which needs the lock to finish.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}
