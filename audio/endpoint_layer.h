#pragma once

#include "audio/device_info.h"

class ClockFollower;
class ZoneRing;
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>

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
};

// The system's audio endpoint service: which devices exist, and plain blocking play/record
// addressed by device identifier. Keeps no state between calls (each call asks the server
// afresh) and is safe to call from any thread. On Linux it is PulseAudio (speakers are sinks,
// microphones are sources that are not a sink's monitor); a Windows file adds WASAPI later.
class EndpointLayer
{
public:
    virtual ~EndpointLayer() = default;

    // The layer serving this process, probed once on first use (can it reach a sound server?).
    static EndpointLayer &instance();

    // Whether the layer could be initialised at start-up; fixed for the life of the process.
    virtual bool available() const = 0;
    // Short name used in log lines: "PulseAudio" (Linux), "WASAPI" (Windows).
    virtual QString short_name() const = 0;

    // nullopt when the enumeration fails (or the layer is not available).
    virtual std::optional<DeviceList> speakers() = 0;
    // Microphones, loopback entries (sink monitors) excluded.
    virtual std::optional<DeviceList> microphones() = 0;
    // Friendly name of the speaker with this identifier; nullopt when there is none.
    virtual std::optional<QString> speaker_name(const QString &id) = 0;

    // All throw EndpointError when the device is unknown or cannot be opened, each within a
    // time limit. The output plays `ring` at the speaker's own rate, each frame `target_s`
    // seconds after its capture (see ClockFollower).
    virtual std::unique_ptr<EndpointOutput>
    open_output(const QString &speaker_id, std::shared_ptr<ZoneRing> ring, double target_s) = 0;
    // Recording streams keep about two blocks of CHUNK frames in the server.
    virtual std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                            int channels)
        = 0;
    virtual std::unique_ptr<EndpointRecorder> open_microphone(const QString &mic_id, int rate,
                                                              int channels)
        = 0;
};
