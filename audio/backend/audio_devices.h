#pragma once

#include "audio/base/device_info.h"

#include <QString>
#include <QStringList>

class EndpointLayer;

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

// Layer availability, the device lookups that find an endpoint again among the stream layer's
// (PortAudio's) devices, the virtual-cable check and the listings. Nothing here keeps a cache;
// every function may run on any thread and blocks it while it queries the devices.
namespace devices {

// Stream layer (PortAudio) usable: PortAudio initialised and the layer enabled (by default only
// where a host API lists the endpoints under their friendly names; VELMORA_STREAM_LAYER=portaudio
// forces it on, =off forces it off). Probed once; fixed for the process.
bool stream_layer_usable();
// The layer that serves: "PortAudio" when stream_layer_usable(), else the endpoint layer's short
// name when it is available, else an empty string (the main window then warns about missing
// components).
QString backend(const EndpointLayer &layer);
// Short name the log lines use for the stream layer: "PortAudio".
QString stream_layer_name();
// The layer that streams, from the endpoint layer the application made: PortAudio over
// `endpoints` (which then lists the devices and serves the microphones) when
// stream_layer_usable(), else `endpoints` itself.
std::shared_ptr<EndpointLayer> serving_layer(std::shared_ptr<EndpointLayer> endpoints);

// Where the lookups read their facts. The live sources read PortAudio and the endpoint layer;
// tests hand in tables. `stream_devices` throws (std::runtime_error) when the device list cannot
// be read: that failure is deliberately not absorbed by the lookups and ends the calling worker.
struct DeviceSources
{
    bool stream_layer_usable = false;
    bool endpoint_layer_usable = false;
    std::function<std::optional<QString>(const QString &id)> speaker_name;
    std::function<std::optional<QStringList>()> host_api_names; // nullopt: unreadable
    std::function<std::vector<StreamDevice>()> stream_devices;
    std::function<std::optional<DeviceList>()> speakers;
    std::function<std::optional<DeviceList>()> microphones;
    std::function<void(const QString &line)> log; // one diagnostic line (stdout when live)
};

// The live sources: PortAudio, `layer` (which must outlive the sources), standard output. The
// layer's look-ups give up when `stop` is requested (see EndpointLayer).
DeviceSources live_sources(EndpointLayer &layer, std::stop_token stop = {});

// Name rule: one of the two lowercased names contains the other.
bool _name_match(const QString &lowered_device_name, const QString &lowered_name);

// Index of the WASAPI host API in the stream layer, or nullopt (also when the layer is missing
// or the host API list is unreadable).
std::optional<int> _sd_wasapi_hostapi_idx(const DeviceSources &src);

// Stream-layer index of an output device for the speaker `id`, or nullopt. Prints its
// "[sd_find_output] " line once the stream layer's list has been searched.
std::optional<int> _sd_find_output(const QString &id, const DeviceSources &src);

// Stream-layer index of the paired input (a cable's recording side) of the speaker `id`, or
// nullopt. Prints its "[sd_find_loopback] " line once the list has been searched.
std::optional<int> _sd_find_loopback(const QString &id, const DeviceSources &src);

// True when a speaker or microphone name contains "vb-audio", "vbcable", "cable input" or
// "cable output" (any case). False on any failure.
bool _detect_vbaudio(const DeviceSources &src);

// The listings; empty when the endpoint layer is missing or the enumeration fails.
DeviceList speakers(const DeviceSources &src);
DeviceList microphones(const DeviceSources &src);

// Default sample rate of stream-layer device `index` truncated to whole Hz, or nullopt when it
// cannot be read. Live PortAudio only.
std::optional<int> stream_default_rate(int index);

} // namespace devices
