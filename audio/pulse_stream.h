#pragma once

#include <QByteArray>

#include <pulse/def.h>

#include <cstddef>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// One PulseAudio playback or record stream on its own threaded main loop, with about two blocks
// of server-side buffering. Created with DONT_MOVE: when its device goes away the server kills
// the stream (and the next call throws EndpointError) instead of moving it to another device,
// so a zone never plays on a device the user did not choose. Used by one thread at a time.
class PulseStream
{
public:
    // Throws EndpointError when the server or the device cannot be reached.
    PulseStream(pa_stream_direction_t dir, const QByteArray &device, int rate, int channels,
                const char *what);
    ~PulseStream();
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    // Blocks until every frame has been accepted.
    void write(const float *data, std::size_t frames);
    // Blocks until exactly `frames` frames are in `out`.
    void read(float *out, std::size_t frames);
    // Recorded frames waiting to be read.
    std::size_t buffered_frames();

private:
    struct Lock;
    static void on_state(pa_context *, void *user);
    static void on_stream_state(pa_stream *, void *user);
    static void on_io(pa_stream *, std::size_t, void *user);
    [[noreturn]] void fail(const std::string &text);
    void connect_locked(pa_stream_direction_t dir, const QByteArray &device, int rate, int channels,
                        const char *what);
    void check_locked(const char *what);
    void close();

    int m_channels;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_ctx = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_started = false;
    std::size_t m_peek_offset = 0;
};
