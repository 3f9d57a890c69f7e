#pragma once

#include "audio/backend/endpoint_layer.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

// The stream layer (PortAudio) behind the endpoint-layer interface. It streams on PortAudio's
// devices but knows the endpoints through another layer (`endpoints`, PulseAudio on Linux):
// listings, friendly names, device events and the server's answer are that layer's, and so
// are the microphones. A speaker is found among PortAudio's devices by its friendly name
// (devices::_sd_find_output); the capture source by its paired input (_sd_find_loopback), and
// where it has none, or that input does not open, the endpoint layer's loopback records it.
//
// Log lines: each look-up prints its "[sd_find_...]" line, and the capture's open its
// "[Loopback] " lines, until the look-up or open for that device fails; the retries after that
// are quiet until it works again (a worker retries about once a second).
//
// Made only when the stream layer is usable (devices::stream_layer_usable()). Any thread.
class PortAudioEndpointLayer : public EndpointLayer
{
public:
    explicit PortAudioEndpointLayer(std::shared_ptr<EndpointLayer> endpoints);

    bool available() const override;
    QString short_name() const override;
    bool answering() const override { return _endpoints->answering(); }
    std::optional<DeviceList> speakers(std::stop_token stop = {}) override
    {
        return _endpoints->speakers(std::move(stop));
    }
    std::optional<DeviceList> microphones(std::stop_token stop = {}) override
    {
        return _endpoints->microphones(std::move(stop));
    }
    std::optional<QString> speaker_name(const QString &id, std::stop_token stop = {}) override
    {
        return _endpoints->speaker_name(id, std::move(stop));
    }
    // Throws EndpointError ("PortAudio: device not found for 'id'", or PortAudio's error). The
    // look-ups on the endpoint layer listen to `stop`; PortAudio's own calls do not wait on a
    // server that does not answer.
    std::unique_ptr<EndpointOutput> open_output(const QString &speaker_id,
                                                std::shared_ptr<ZoneRing> ring,
                                                const OutputTiming &timing,
                                                std::stop_token stop = {}) override;
    std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                    int channels,
                                                    std::stop_token stop = {}) override;
    // Always the endpoint layer's.
    std::unique_ptr<EndpointRecorder> open_microphone(const QString &mic_id, int rate, int channels,
                                                      std::stop_token stop = {}) override
    {
        return _endpoints->open_microphone(mic_id, rate, channels, std::move(stop));
    }

    void wait_retry(std::uint64_t seen, std::stop_token stop) override
    {
        _endpoints->wait_retry(seen, std::move(stop));
    }
    std::uint64_t device_events() const override { return _endpoints->device_events(); }
    std::uint64_t wait_device_event(std::uint64_t seen, std::stop_token stop,
                                    std::chrono::milliseconds timeout) override
    {
        return _endpoints->wait_device_event(seen, std::move(stop), timeout);
    }

private:
    // Whether the look-ups for `id` in `set` are quiet now; sets what the next ones will be.
    bool quiet(const QSet<QString> &set, const QString &id);
    void set_quiet(QSet<QString> &set, const QString &id, bool quiet);

    const std::shared_ptr<EndpointLayer> _endpoints;
    std::mutex _mutex; // guards the two sets
    QSet<QString> _quiet_outputs;
    QSet<QString> _quiet_loopbacks;
};
