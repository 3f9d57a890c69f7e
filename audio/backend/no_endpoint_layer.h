#pragma once

#include "audio/backend/endpoint_layer.h"

// The layer of an engine made without a sound system (configuration and widget tests): not
// available, lists nothing, opens nothing. Zones given a device there stay silent.
class NoEndpointLayer : public EndpointLayer
{
public:
    bool available() const override { return false; }
    QString short_name() const override { return {}; }
    std::optional<DeviceList> speakers(std::stop_token = {}) override { return std::nullopt; }
    std::optional<DeviceList> microphones(std::stop_token = {}) override { return std::nullopt; }
    std::optional<QString> speaker_name(const QString &, std::stop_token = {}) override
    {
        return std::nullopt;
    }
    std::unique_ptr<EndpointOutput> open_output(const QString &, std::shared_ptr<ZoneRing>,
                                                const OutputTiming &, std::stop_token = {}) override
    {
        throw EndpointError("no sound system");
    }
    std::unique_ptr<EndpointRecorder> open_loopback(const QString &, int, int,
                                                    std::stop_token = {}) override
    {
        throw EndpointError("no sound system");
    }
    std::unique_ptr<EndpointRecorder> open_microphone(const QString &, int, int,
                                                      std::stop_token = {}) override
    {
        throw EndpointError("no sound system");
    }
};
