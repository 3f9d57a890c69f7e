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
    : m_rate(device_rate(index))
    , m_chunk(chunk_for_rate(m_rate))
    , m_endpoints(std::move(endpoints))
    , m_id(std::move(speaker_id))
    , m_stop(std::move(stop))
    , m_follower(std::move(ring), m_rate, with_room(timing))
    , m_play_time(m_rate)
    , m_seen(m_endpoints->device_events())
{
    m_stream = StreamLayer::open_output(
        index, m_rate, m_chunk, [this](float *out, unsigned long frames, double reported_s) {
            const auto at = m_play_time.next(CaptureClock::now_ns(), reported_s, frames);
            m_follower.fill_at(out, frames, at.play_ns, at.reach_s);
        });
}

PortAudioOutput::~PortAudioOutput()
{
    if (m_stream)
        m_stream->close();
}

bool PortAudioOutput::ok() const
{
    if (!m_ok)
        return false;
    try {
        m_stream->check();
    } catch (const StreamError &) {
        m_ok = false;
        return false;
    }
    const std::uint64_t now = m_endpoints->device_events();
    if (now != m_seen) {
        m_seen = now;
        if (m_endpoints->available() && !m_endpoints->speaker_name(m_id, m_stop))
            m_ok = false;
    }
    return m_ok;
}

QString PortAudioOutput::format_note() const
{
    return QStringLiteral("output sr=%1, chunk=%2").arg(m_rate).arg(m_chunk);
}
