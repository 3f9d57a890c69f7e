#pragma once

#include <QList>
#include <QString>

// One audio endpoint: its identifier (opaque, stable across restarts; on PulseAudio the sink or
// source name) and its friendly name (for display and for finding it again in the stream layer).
// An empty id means "no device".
struct DeviceInfo
{
    QString id;
    QString name;
};

// Speakers or microphones in the endpoint layer's enumeration order.
using DeviceList = QList<DeviceInfo>;

namespace devices {

// One device of the stream layer's device list, addressed by its index in that list.
struct StreamDevice
{
    QString name;
    int host_api = -1;
    int max_input_channels = 0;
    int max_output_channels = 0;
    double default_sample_rate = 0.0; // <= 0: unreadable
};

} // namespace devices
