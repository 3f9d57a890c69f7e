#pragma once

// The engine as the timing measurement drives it: made, given its zones, started and capturing
// the test cable. Kept in one place so the measurement itself never changes with the engine's
// construction.
#include "audio/backend/pulse/pulse_endpoint_layer.h"
#include "audio/engine/audio_engine.h"

#include <initializer_list>
#include <memory>

namespace zone_timing {

inline std::unique_ptr<AudioEngine> make_engine()
{
    return std::make_unique<AudioEngine>(std::make_shared<PulseEndpointLayer>());
}

// Zones 1.. on these sinks, the engine started and capturing the sink "cable".
inline void set_zones(AudioEngine &engine, std::initializer_list<const char *> sinks)
{
    int i = 0;
    for (const char *sink : sinks)
        engine.zone(i++).load_device_id(QString::fromLatin1(sink));
    engine.start();
    engine.set_loopback_source(QStringLiteral("cable"));
}

inline void change_zone_device(AudioEngine &engine, int zone, const char *sink)
{
    engine.set_zone_device(zone, QString::fromLatin1(sink));
}

// AUX 1 on microphone `mic`, routed to zone `zone`.
inline void route_aux(AudioEngine &engine, const char *mic, int zone)
{
    engine.set_mic_source(0, QString::fromLatin1(mic));
    engine.mic(0).set_zone(zone, true, engine.zone(zone).device_id());
}

} // namespace zone_timing
