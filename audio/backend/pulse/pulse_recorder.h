#pragma once

#include "audio/backend/endpoint_layer.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

class PulseContext;
struct pa_stream;

// A record stream on a connection of its own (a microphone, or a sink's monitor) with about two
// blocks of server-side buffering. Created with DONT_MOVE: when its device goes away the server
// ends the stream (and record() throws EndpointError) instead of moving it to another device.
//
// The connection's thread copies each arriving fragment into a single-producer single-consumer
// ring sized at construction and wakes the reader once the ring holds all its read waits for
// (a server's fragments can be smaller than the reads: PulseAudio hands a monitor's audio over
// in about half the capture's pieces); the reader never takes the connection's lock, so a
// reading thread that is held up (a busy machine) never holds up the connection's thread.
// record() and buffered_frames() from one thread at a time; interrupt() from any.
class PulseRecorder : public EndpointRecorder
{
public:
    // Throws EndpointError when the stream does not get ready within the connection's time limit
    // or before `stop` is requested. `fragment_frames`: the pieces in which the server hands the
    // audio over. `source_piece_s`: how much a source of fixed latency delivers at once (0 for the
    // usual sources that adapt to their streams); a read waits that much longer before it calls
    // the stream stalled.
    PulseRecorder(std::shared_ptr<PulseContext> context, const QByteArray &source, int rate,
                  int channels, int fragment_frames, const char *what, double source_piece_s,
                  std::stop_token stop);
    ~PulseRecorder() override;
    PulseRecorder(const PulseRecorder &) = delete;
    PulseRecorder &operator=(const PulseRecorder &) = delete;

    void record(float *out, std::size_t frames) override;
    std::size_t buffered_frames() override;
    void interrupt() override;

private:
    static void on_read(pa_stream *s, std::size_t bytes, void *user);
    static void on_state(pa_stream *s, void *user);
    static void on_suspended(pa_stream *s, void *user);
    void wake();
    // Waits until the ring has been written through sample `until`, a state change, an
    // interrupt or `timeout`. Reader.
    void wait(std::uint64_t until, std::chrono::milliseconds timeout);
    // Moves what the server has delivered into the ring. Connection thread.
    void drain(pa_stream *s);
    void close();

    std::shared_ptr<PulseContext> _context;
    pa_stream *_stream = nullptr;
    const std::size_t _channels;
    const std::chrono::milliseconds _stall_after;

    // Samples (floats), written by the connection's thread, read by the reader.
    std::vector<float> _ring;
    std::atomic<std::uint64_t> _written {0};
    std::atomic<std::uint64_t> _read {0};
    std::atomic<bool> _failed {false}; // the stream or the connection has ended
    std::atomic<bool> _suspended {false}; // its device is suspended: no data is due
    // When the server last delivered audio, and a hole (steady clock, nanoseconds).
    std::atomic<std::int64_t> _real_ns {0};
    std::atomic<std::int64_t> _hole_ns {0};

    // The written count the waiting reader needs (samples): a fragment that leaves the ring
    // short of it wakes nobody, since the reader would only find its read still incomplete.
    std::atomic<std::uint64_t> _wake_at {0};

    std::mutex _mutex; // guards _woken
    std::condition_variable _cv;
    bool _woken = false;
    std::atomic<bool> _interrupted {false};
};
