#include "audio/backend/portaudio/portaudio_recorder.h"

#include "audio/transport/capture_clock.h"

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr std::size_t QUEUE_BLOCKS = 8;
// A block whose first frame was captured longer ago than this, as the stream says, is stale:
// four blocks, well past the layer's usual bursts of two (up to 94 ms seen). A stream just
// opened hands over what it recorded before: stale, and fed to the zones it would only be
// skipped again, so it is dropped.
constexpr double STALE_S = 4.0 * CHUNK / SAMPLE_RATE;
// How long record() waits for a block before it asks the stream whether it still runs
// (PortAudio reports a stopped stream only when asked).
constexpr auto CHECK_EVERY = 100ms;

} // namespace

PortAudioRecorder::PortAudioRecorder(int index, int device_rate, int rate, int channels)
    : _device_rate(device_rate)
    , _rate(rate)
    , _channels(std::clamp(channels, 1, 2))
    , _queue(QUEUE_BLOCKS, std::size_t(chunk_for_rate(device_rate)) * CHANNELS)
    , _converter(device_rate, rate)
    , _staged(std::max(_converter.max_out(std::size_t(chunk_for_rate(device_rate))),
                       std::size_t(chunk_for_rate(device_rate)))
              * CHANNELS)
{
    _stream = StreamLayer::open_input(
        index, device_rate, chunk_for_rate(device_rate),
        [this](const float *in, unsigned long frames, bool overflow, double age_s) {
            if (overflow || age_s > STALE_S)
                return;
            _queue.try_push(in, frames * CHANNELS, CaptureClock::now_ns()); // full: dropped
        });
}

PortAudioRecorder::~PortAudioRecorder()
{
    if (_stream)
        _stream->close();
}

void PortAudioRecorder::interrupt()
{
    _interrupted.store(true);
    _queue.wake();
}

void PortAudioRecorder::next_block()
{
    for (;;) {
        if (_interrupted.load())
            throw EndpointError("recording interrupted");
        SpscBlockQueue::Block block;
        if (!_queue.wait(CHECK_EVERY) || !_queue.front(block)) {
            if (_interrupted.load())
                throw EndpointError("recording interrupted");
            try {
                _stream->check();
            } catch (const StreamError &e) {
                throw EndpointError(std::string("PortAudio error: ") + e.what());
            }
            continue;
        }
        std::size_t frames = block.floats / CHANNELS;
        if (_device_rate != _rate) {
            // Converted as one stream: a block converted by itself left a step at every block
            // edge (a buzz at the block rate on high notes) and lost the fraction of a frame
            // its length was cut to.
            frames = _converter.max_out(frames) * CHANNELS <= _staged.size()
                ? _converter.process(block.data, frames, _staged.data())
                : 0; // longer than the stream's blocks: never delivered
        } else {
            std::copy(block.data, block.data + frames * CHANNELS, _staged.begin());
        }
        const std::int64_t arrived = block.stamp;
        _queue.pop();
        if (frames == 0)
            continue;
        // Arrival times are never early, only late: the clock follows the earliest.
        _block_ns = _stamps.stamp(frames, 0, arrived);
        _staged_frames = frames;
        _pos = 0;
        return;
    }
}

void PortAudioRecorder::record(float *out, std::size_t frames)
{
    std::size_t done = 0;
    while (done < frames) {
        if (_pos == _staged_frames)
            next_block();
        const std::size_t n = std::min(frames - done, _staged_frames - _pos);
        const float *from = _staged.data() + _pos * CHANNELS;
        float *to = out + done * std::size_t(_channels);
        for (std::size_t i = 0; i < n; ++i) {
            to[i * std::size_t(_channels)] = from[i * CHANNELS];
            if (_channels == 2)
                to[i * 2 + 1] = from[i * CHANNELS + 1];
        }
        _pos += n;
        done += n;
    }
    // The piece ends before its block's last frame by the frames still staged.
    _last_ns
        = _block_ns - std::int64_t(_staged_frames - _pos) * 1'000'000'000 / std::int64_t(_rate);
}
