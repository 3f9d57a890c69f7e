#pragma once

#include "audio/endpoint_layer.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class PulseContext;
struct pa_stream;

// A record stream on the shared connection (a microphone, or a sink's monitor) with about two
// blocks of server-side buffering. Created with DONT_MOVE: when its device goes away the server
// ends the stream (and record() throws EndpointError) instead of moving it to another device.
// record() and buffered_frames() from one thread at a time; interrupt() from any thread.
class PulseRecorder : public EndpointRecorder
{
public:
    // Throws EndpointError when the stream does not get ready within the connection's time limit.
    PulseRecorder(std::shared_ptr<PulseContext> context, const QByteArray &source, int rate,
                  int channels, const char *what);
    ~PulseRecorder() override;
    PulseRecorder(const PulseRecorder &) = delete;
    PulseRecorder &operator=(const PulseRecorder &) = delete;

    void record(float *out, std::size_t frames) override;
    std::size_t buffered_frames() override;
    void interrupt() override;

private:
    static void on_read(pa_stream *s, std::size_t bytes, void *user);
    static void on_state(pa_stream *s, void *user);
    void wake();
    // Waits for the reader's next wake-up (data, a state change, interrupt) or `timeout`.
    void wait(std::chrono::milliseconds timeout);
    // Copies what the server has into `dst`, under the loop's lock; returns the bytes taken.
    std::size_t take_locked(unsigned char *dst, std::size_t want);
    void close();

    std::shared_ptr<PulseContext> m_context;
    pa_stream *m_stream = nullptr;
    const std::size_t m_frame_bytes;
    std::size_t m_peek_offset = 0; // bytes of the peeked fragment already read

    std::mutex m_mutex; // guards m_woken
    std::condition_variable m_cv;
    bool m_woken = false;
    std::atomic<bool> m_interrupted {false};
};
