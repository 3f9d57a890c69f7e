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
    bool ok() const { return m_module >= 0 && m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    PulseServer &m_server;
    int m_module = -1;
    int m_fd = -1;
    QString m_fifo;
};

} // namespace test_support
