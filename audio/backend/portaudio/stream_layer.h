#pragma once

#include "audio/base/device_info.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Failure of a stream-layer call; what() is PortAudio's error text.
class StreamError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The stream layer: PortAudio, initialised once for the process. Thread-safe for the calls
// below (PortAudio's device and host API queries are read-only after initialisation).
class StreamLayer
{
public:
    // PortAudio initialised and the layer enabled (see devices::stream_layer_usable). Probed once.
    static bool available();
    // Host API names in PortAudio's order; nullopt when unreadable or unavailable.
    static std::optional<QStringList> host_api_names();
    // The device list; throws StreamError when it cannot be read.
    static std::vector<devices::StreamDevice> devices();
    // Default sample rate of device `index`, truncated; nullopt when unreadable.
    static std::optional<int> default_rate(int index);

    // Called on PortAudio's stream thread with `frames` interleaved stereo frames to fill.
    // `latency_s`: PortAudio's figure for how long until the first of them plays; negative when
    // it gives none. Must not wait, allocate or log.
    using OutputFn = std::function<void(float *out, unsigned long frames, double latency_s)>;
    // `overflow` is true when the input reported an overflow for this buffer. `age_s`:
    // PortAudio's figure for how long ago the first frame was captured; negative when it gives
    // none.
    using InputFn
        = std::function<void(const float *in, unsigned long frames, bool overflow, double age_s)>;

    // An open, started stream; closing stops it. Owned by one thread.
    class Stream
    {
    public:
        virtual ~Stream() = default;
        // Throws StreamError when the stream has stopped by itself or reports an error.
        virtual void check() = 0;
        virtual void close() = 0;
    };
    // Open and start a 2-channel float32 stream with a fixed block size. Throws StreamError.
    static std::unique_ptr<Stream> open_output(int index, int rate, int frames, OutputFn fn);
    static std::unique_ptr<Stream> open_input(int index, int rate, int frames, InputFn fn);
};
