#pragma once

#include "audio/base/device_info.h"
#include "audio/transport/output_timing.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>

class ClockFollower;
class ZoneRing;

// Failure of an endpoint-layer operation; what() is the one-line text the callers log.
class EndpointError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A playback stream on one speaker that pulls its sound itself: the layer's audio thread asks
// the follower for each piece at the device's rate. ok() turns false for good when the stream
// ends (the device or the server went away). Closing (destroying) it stops the pulling first.
class EndpointOutput
{
public:
    virtual ~EndpointOutput() = default;
    virtual bool ok() const = 0;
    virtual const ClockFollower &follower() const = 0;
    // Times the device ran out of sound (the server's own count; 0 where unknown).
    virtual std::uint64_t underflows() const { return 0; }
    // Times the stream was reset because it stayed dry after an underflow while it was given
    // sound (0 where that cannot happen).
    virtual std::uint64_t dry_resets() const { return 0; }
    // True once resets have not made a dry stream play again: it is to be opened anew.
    virtual bool stuck() const { return false; }
    // What the player says about the stream once it has opened ("output sr=44100, chunk=1881"),
    // after its own tag; empty when there is nothing to say.
    virtual QString format_note() const { return {}; }
};

// A recording stream (a microphone, or the loopback of a speaker). record() blocks until exactly
// `frames` frames of the stream's channel count are in `out`. Throws EndpointError on failure.
class EndpointRecorder
{
public:
    virtual ~EndpointRecorder() = default;
    virtual void record(float *out, std::size_t frames) = 0;
    // Frames already recorded and waiting to be read (real audio that arrived earlier), so a
    // read served from them returns at once without being made up. 0 when unknown.
    virtual std::size_t buffered_frames() { return 0; }
    // When the last frame the latest record() returned was captured (steady clock, ns), for a
    // stream that knows when its sound arrived and stamps it itself (a CaptureClock of its own);
    // the caller takes it as it is. nullopt when it does not: the caller stamps the moment
    // record() returned less buffered_frames().
    virtual std::optional<std::int64_t> last_frame_ns() const { return std::nullopt; }
    // Makes a record() in progress, and every later one, throw EndpointError at once, so the
    // thread that reads can be stopped. Any thread.
    virtual void interrupt() = 0;
};

// The system's audio endpoint service: which devices exist, and play/record addressed by device
// identifier. Safe to call from any thread. On Linux it is PulseAudio (speakers are sinks,
// microphones are sources that are not a sink's monitor); a Windows file adds WASAPI later.
// The application makes one and hands it to the engine; it outlives every stream opened on it.
//
// Device events: whenever a speaker or microphone appears, goes or changes, the layer counts
// one event and wakes every wait_device_event(), so players follow their devices without
// asking the server again and again.
//
// Stopping: every call that may wait on the server takes the calling thread's stop token and
// gives up at once when a stop is requested (a look-up as failed, an open with EndpointError),
// so a worker that is asked to stop never waits seconds for a server that does not answer.
// Callers that are never asked to stop (the GUI thread, tests) leave it empty.
class EndpointLayer
{
public:
    virtual ~EndpointLayer() = default;

    // Whether the layer could be initialised when it was made; fixed for its life.
    virtual bool available() const = 0;
    // Short name used in log lines: "PulseAudio" (Linux), "WASAPI" (Windows).
    virtual QString short_name() const = 0;

    // Each within a time limit: nullopt when the enumeration fails, takes too long, or the
    // layer is not available.
    virtual std::optional<DeviceList> speakers(std::stop_token stop = {}) = 0;
    // Microphones, loopback entries (sink monitors) excluded.
    virtual std::optional<DeviceList> microphones(std::stop_token stop = {}) = 0;
    // Friendly name of the speaker with this identifier; nullopt when there is none (or the
    // server does not answer in time).
    virtual std::optional<QString> speaker_name(const QString &id, std::stop_token stop = {}) = 0;

    // All throw EndpointError when the device is unknown or cannot be opened, each within a
    // time limit. The output plays `ring` at the speaker's own rate, each frame the timing's
    // target after its capture (see ClockFollower); its ok() runs on the thread that opened it
    // and may ask the server again, listening to the same `stop`.
    virtual std::unique_ptr<EndpointOutput>
    open_output(const QString &speaker_id, std::shared_ptr<ZoneRing> ring,
                const OutputTiming &timing, std::stop_token stop = {})
        = 0;
    // Recording streams keep about two blocks of CHUNK frames in the server.
    virtual std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                            int channels, std::stop_token stop = {})
        = 0;
    virtual std::unique_ptr<EndpointRecorder>
    open_microphone(const QString &mic_id, int rate, int channels, std::stop_token stop = {}) = 0;

    // Whether the sound server answers now (false while it is away; the workers then retry).
    // A layer without a server to lose answers always. Any thread; never waits.
    virtual bool answering() const { return true; }

    // How often a worker whose device or server is gone tries again.
    static constexpr std::chrono::milliseconds RETRY_EVERY {1000};
    // Waits before a worker tries again what failed: until a device event after `seen` (but at
    // least a tenth of RETRY_EVERY after the failure, so a burst of events never spins it),
    // RETRY_EVERY, or `stop`.
    virtual void wait_retry(std::uint64_t seen, std::stop_token stop);

    // Device events seen so far. Virtual with the waits below, so a layer that streams on
    // another's devices (PortAudio on the endpoints') can pass that layer's events on.
    virtual std::uint64_t device_events() const;
    // Waits until more than `seen` device events have happened, `stop` is requested or
    // `timeout` has passed; returns the count then.
    virtual std::uint64_t wait_device_event(std::uint64_t seen, std::stop_token stop,
                                            std::chrono::milliseconds timeout);

protected:
    // Counts one device event and wakes the waits. Any thread; takes a short lock.
    void device_event();

private:
    mutable std::mutex _event_mutex;
    std::condition_variable_any _event_cv;
    std::uint64_t _events = 0;
};
