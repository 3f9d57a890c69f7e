#pragma once

#include "audio/backend/endpoint_layer.h"

#include <atomic>
#include <memory>
#include <mutex>

class PulseContext;
// The endpoint layer on PulseAudio (or PipeWire's pulse server). Speakers are sinks (id: sink
// name, friendly name: description); microphones are sources that are not a sink's monitor;
// the loopback of a speaker is its sink's monitor. One connection and its thread carry the
// listings and look-ups (each within the connection's request time limit), the output streams
// and the subscription to sink and source events that feeds the device events. Each record
// stream has a connection of its own: on PipeWire under load, one record stream among the many
// streams of one connection got its audio only in scraps for seconds while a recorder of the
// same source beside it (another client) kept up. A connection that failed is remade at the
// next call: a server that restarts is found again by the workers' retries.
class PulseEndpointLayer : public EndpointLayer
{
public:
    // Connects (waiting at most PulseContext::CONNECT_TIMEOUT); available() tells whether it could.
    PulseEndpointLayer();
    ~PulseEndpointLayer() override;
    PulseEndpointLayer(const PulseEndpointLayer &) = delete;
    PulseEndpointLayer &operator=(const PulseEndpointLayer &) = delete;

    bool available() const override { return _available; }
    bool answering() const override { return _answering.load(); }
    QString short_name() const override { return QStringLiteral("PulseAudio"); }
    std::optional<DeviceList> speakers(std::stop_token stop = {}) override;
    std::optional<DeviceList> microphones(std::stop_token stop = {}) override;
    std::optional<QString> speaker_name(const QString &id, std::stop_token stop = {}) override;
    std::unique_ptr<EndpointOutput> open_output(const QString &speaker_id,
                                                std::shared_ptr<ZoneRing> ring,
                                                const OutputTiming &timing,
                                                std::stop_token stop = {}) override;
    std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                    int channels,
                                                    std::stop_token stop = {}) override;
    std::unique_ptr<EndpointRecorder> open_microphone(const QString &mic_id, int rate, int channels,
                                                      std::stop_token stop = {}) override;

private:
    // The connection, remade when it has failed; null when the server cannot be reached (or
    // `stop` came first).
    std::shared_ptr<PulseContext> context(const std::stop_token &stop);
    // Same, throwing EndpointError instead of giving null.
    std::shared_ptr<PulseContext> context_or_throw(const std::stop_token &stop);
    std::shared_ptr<PulseContext> connect(std::stop_token stop);

    bool _available = false;
    std::atomic<bool> _answering {false};
    std::mutex _mutex; // guards _context
    std::shared_ptr<PulseContext> _context;
};
