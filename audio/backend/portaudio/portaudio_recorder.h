#pragma once

#include "audio/backend/endpoint_layer.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/base/audio_format.h"
#include "audio/dsp/rate_converter.h"
#include "audio/transport/capture_clock.h"
#include "audio/transport/spsc_block_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// A recording stream on a PortAudio input (the cable's recording side), converted to the rate
// asked for. PortAudio's callback copies each block with the moment it arrived into an SPSC
// ring and does nothing else (no lock, no allocation, no log); record() takes the blocks out,
// converts them as one stream and hands them on in pieces of any length.
//
// Each block carries the moment it arrived: the reader takes blocks later, and after bursts
// (two at once, then none for a while) several at once, so the moment it takes one says little.
// The stream's own capture times are no better: they move by tens of milliseconds when the
// source's latency changes (a player starts on the cable). The arrivals go through a
// CaptureClock block by block (bursts, a reader woken late), and each piece handed out is
// stamped from its block's stamp.
//
// Threads: record(), buffered_frames() and last_frame_ns() on one reading thread; interrupt()
// on any.
class PortAudioRecorder : public EndpointRecorder
{
public:
    // Opens and starts PortAudio input `index` at `device_rate` Hz (blocks of
    // chunk_for_rate(device_rate) frames), delivered at `rate` Hz with `channels` (1 or 2) per
    // frame. Throws StreamError.
    PortAudioRecorder(int index, int device_rate, int rate, int channels);
    ~PortAudioRecorder() override;
    PortAudioRecorder(const PortAudioRecorder &) = delete;
    PortAudioRecorder &operator=(const PortAudioRecorder &) = delete;

    // Throws EndpointError when interrupted or when the stream has stopped ("PortAudio error:
    // ..."), checked while no block comes.
    void record(float *out, std::size_t frames) override;
    // Converted frames not yet handed out (blocks still in the ring are not counted: they come
    // in pairs, and would pass for a backlog).
    std::size_t buffered_frames() override { return _staged_frames - _pos; }
    std::optional<std::int64_t> last_frame_ns() const override { return _last_ns; }
    void interrupt() override;

private:
    // Takes the next block out of the ring into _staged; throws as record() does.
    void next_block();

    const int _device_rate;
    const int _rate;
    const int _channels;
    SpscBlockQueue _queue;
    RateConverter _converter;
    AudioBlock _staged; // converted frames, 2 channels
    std::size_t _staged_frames = 0;
    std::size_t _pos = 0; // frames of _staged handed out
    CaptureClock _stamps;
    std::int64_t _block_ns = 0; // the staged block's stamp: when its last frame was captured
    std::optional<std::int64_t> _last_ns;
    std::atomic<bool> _interrupted {false};
    std::unique_ptr<StreamLayer::Stream> _stream; // opened last: its callback uses the above
};
