#pragma once

#include <QString>

namespace test_support {

class PulseServer;

// A device on a private server whose pace a test sets: a pipe sink (its FIFO read here) or a
// pipe source (its FIFO written here), at 48000 Hz s16le, described like its name. The FIFO is
// open at this end, without blocking, for as long as the object lives.
class PipeDevice
{
public:
    enum class Kind { Sink, Source };
    // Frames per second of the device.
    static constexpr int RATE = 48000;

    PipeDevice(PulseServer &server, Kind kind, const QString &name, int channels);
    // Unloads the module and removes the FIFO. Whoever uses fd() has stopped by then.
    ~PipeDevice();
    PipeDevice(const PipeDevice &) = delete;
    PipeDevice &operator=(const PipeDevice &) = delete;

    // Whether the module loaded and the FIFO opened.
    bool ok() const { return _module >= 0 && _fd >= 0; }
    int fd() const { return _fd; }

private:
    PulseServer &_server;
    int _module = -1;
    int _fd = -1;
    QString _fifo;
};

} // namespace test_support
