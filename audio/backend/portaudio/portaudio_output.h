#pragma once

#include "audio/backend/endpoint_layer.h"
#include "audio/backend/portaudio/stream_layer.h"
#include "audio/transport/clock_follower.h"
#include "audio/transport/play_time_filter.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <stop_token>

// A playback stream on a PortAudio output that pulls its sound from the ring itself: the
// callback asks the follower for each buffer at the device's rate, placed by play times that are
// smoothed first (the stream asks for its buffers in bursts), and never waits, allocates or
// logs.
//
// The stream may reach the device through the sound server (ALSA's pulse plugin), which moves a
// stream whose device went away to another device instead of failing it. So after every device
// event ok() asks the endpoint layer whether the speaker is still there, giving up on the owning
// thread's stop request as the open did.
//
// Threads: ok() on the owning (player) thread; follower() anywhere.
class PortAudioOutput : public EndpointOutput
{
public:
    // Opens and starts PortAudio output `index` at its default rate, playing `ring` with
    // `timing` (plus room for the stream's bursts). `endpoints` lists the speaker `speaker_id`
    // the stream plays on. `stop`: the owning thread's. Throws StreamError.
    PortAudioOutput(int index, std::shared_ptr<ZoneRing> ring, const OutputTiming &timing,
                    std::shared_ptr<EndpointLayer> endpoints, QString speaker_id,
                    std::stop_token stop);
    ~PortAudioOutput() override;
    PortAudioOutput(const PortAudioOutput &) = delete;
    PortAudioOutput &operator=(const PortAudioOutput &) = delete;

    bool ok() const override;
    const ClockFollower &follower() const override { return _follower; }
    QString format_note() const override;

private:
    const int _rate;
    const int _chunk;
    const std::shared_ptr<EndpointLayer> _endpoints;
    const QString _id;
    const std::stop_token _stop;
    ClockFollower _follower;
    PlayTimeFilter _play_time; // the callback's
    mutable std::uint64_t _seen; // device events when ok() last asked
    mutable bool _ok = true;
    std::unique_ptr<StreamLayer::Stream> _stream; // opened last: its callback uses the above
};
