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
