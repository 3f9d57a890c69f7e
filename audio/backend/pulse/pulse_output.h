#pragma once

#include "audio/backend/endpoint_layer.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

class ClockFollower;
class PulseContext;
struct pa_stream;

// A playback stream on the endpoint layer's connection whose write callback pulls each request
// from a ClockFollower at the sink's own rate. Low latency (`buffer_s` asked of the server, for the
// stream and its sink together); the stream's timing reports feed the follower. Created with
// DONT_MOVE: when its sink goes away the server ends the stream and ok() turns false, instead of
// moving it to another device.
//
// On PipeWire's pulse server a stream can stay dry after an underflow: it plays silence for good
// while every write is taken and the timing reports look right (seen after a server restart on
// a busy machine). That server announces every start after an underflow, so a stream that is
// given sound and has not started again within DRY_RESET_AFTER_NS is flushed, which puts its
// next write where the server reads; a stream that DRY_FLUSHES flushes leave dry is stuck() and
// is opened anew. PulseAudio announces no such start and plays on by itself; there the watch is
// off.
class PulseOutput : public EndpointOutput
{
public:
    // Throws EndpointError when the stream does not get ready within the connection's time limit
    // or before `stop` is requested. `sink_piece_s`: how much a sink of fixed latency takes at
    // once (0 for the usual sinks that adapt to their streams); the stream then keeps three such
    // pieces more. `request_s`: the least the server asks for at once.
    PulseOutput(std::shared_ptr<PulseContext> context, const QByteArray &sink, int rate,
                double sink_piece_s, double buffer_s, double request_s,
                std::unique_ptr<ClockFollower> follower, std::stop_token stop);
    ~PulseOutput() override;

    bool ok() const override;
    const ClockFollower &follower() const override { return *_follower; }
    std::uint64_t underflows() const override { return _underflows.load(); }
    std::uint64_t dry_resets() const override { return _dry_resets.load(); }
    bool stuck() const override { return _stuck.load(); }

private:
    static void on_write(pa_stream *s, std::size_t bytes, void *user);
    static void on_state(pa_stream *s, void *user);
    static void on_underflow(pa_stream *s, void *user);
    static void on_started(pa_stream *s, void *user);
    // After a write: flushes a stream that has stayed dry too long (see above).
    void watch_dry(pa_stream *s);
    void close();

    std::shared_ptr<PulseContext> _context;
    std::unique_ptr<ClockFollower> _follower;
    pa_stream *_stream = nullptr;
    std::atomic<bool> _failed {false};
    std::atomic<std::uint64_t> _underflows {0};
    std::atomic<std::uint64_t> _dry_resets {0};
    std::atomic<bool> _stuck {false};
    // Loop thread only: when the stream last went dry and has not started since (steady clock,
    // ns), or 0.
    std::int64_t _dry_since_ns = 0;
    int _dry_flushes = 0; // since the last start; loop thread only
};
