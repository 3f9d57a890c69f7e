#include "audio/backend/portaudio/portaudio_output.h"

#include "audio/base/audio_format.h"
#include "audio/transport/capture_clock.h"

namespace {

// The stream layer hands capture blocks over and asks for output buffers in bursts (two at
// once, then none for a block's time) when it reaches the sound server through ALSA: a frame
// may reach the output a block later than on the endpoint path, and an early callback asks for
// frames a block further ahead.
constexpr double STREAM_LAYER_ROOM_S = 2.0 * CHUNK / SAMPLE_RATE;

int device_rate(int index)
{
    return StreamLayer::default_rate(index).value_or(SAMPLE_RATE);
}

OutputTiming with_room(OutputTiming timing)
{
    timing.room_s += STREAM_LAYER_ROOM_S;
    return timing;
}

} // namespace

PortAudioOutput::PortAudioOutput(int index, std::shared_ptr<ZoneRing> ring,
                                 const OutputTiming &timing,
                                 std::shared_ptr<EndpointLayer> endpoints, QString speaker_id,
                                 std::stop_token stop)
    : _rate(device_rate(index))
    , _chunk(chunk_for_rate(_rate))
    , _endpoints(std::move(endpoints))
    , _id(std::move(speaker_id))
    , _stop(std::move(stop))
    , _follower(std::move(ring), _rate, with_room(timing))
    , _play_time(_rate)
    , _seen(_endpoints->device_events())
{
    _stream = StreamLayer::open_output(
        index, _rate, _chunk, [this](float *out, unsigned long frames, double reported_s) {
            const auto at = _play_time.next(CaptureClock::now_ns(), reported_s, frames);
            _follower.fill_at(out, frames, at.play_ns, at.reach_s);
        });
}

PortAudioOutput::~PortAudioOutput()
{
    if (_stream)
        _stream->close();
}

bool PortAudioOutput::ok() const
{
    if (!_ok)
        return false;
    try {
        _stream->check();
    } catch (const StreamError &) {
        _ok = false;
        return false;
    }
    const std::uint64_t now = _endpoints->device_events();
    if (now != _seen) {
        _seen = now;
        if (_endpoints->available() && !_endpoints->speaker_name(_id, _stop))
            _ok = false;
    }
    return _ok;
}

QString PortAudioOutput::format_note() const
{
    return QStringLiteral("output sr=%1, chunk=%2").arg(_rate).arg(_chunk);
}
