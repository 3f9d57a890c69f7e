#pragma once

#include "audio/endpoint_layer.h"

#include <memory>
#include <mutex>

class PulseContext;
// The endpoint layer on PulseAudio (or PipeWire's pulse server). Speakers are sinks (id: sink
// name, friendly name: description); microphones are sources that are not a sink's monitor;
// the loopback of a speaker is its sink's monitor. Each enumeration opens its own short
// connection, so any thread may call; every output stream runs on one shared connection and its
// thread; recordings use blocking streams with about two blocks of server-side buffering.
class PulseEndpointLayer : public EndpointLayer
{
public:
    PulseEndpointLayer();

    bool available() const override { return m_available; }
    QString short_name() const override { return QStringLiteral("PulseAudio"); }
    std::optional<DeviceList> speakers() override;
    std::optional<DeviceList> microphones() override;
    std::optional<QString> speaker_name(const QString &id) override;
    std::unique_ptr<EndpointOutput> open_output(const QString &speaker_id,
                                                std::shared_ptr<ZoneRing> ring,
                                                double target_s) override;
    std::unique_ptr<EndpointRecorder> open_loopback(const QString &speaker_id, int rate,
                                                    int channels) override;
    std::unique_ptr<EndpointRecorder> open_microphone(const QString &mic_id, int rate,
                                                      int channels) override;

private:
    // The connection every output stream shares; remade when it has failed.
    std::shared_ptr<PulseContext> output_context();

    bool m_available = false;
    std::mutex m_mutex; // guards m_context
    std::shared_ptr<PulseContext> m_context;
};
