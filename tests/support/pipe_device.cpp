#include "tests/support/pipe_device.h"

#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

PipeDevice::PipeDevice(PulseServer &server, Kind kind, const QString &name, int channels)
    : _server(server), _fifo(server.home() + QStringLiteral("/") + name + ".fifo")
{
    const QByteArray fifo = _fifo.toLocal8Bit();
    ::unlink(fifo.constData());
    // The sink writes into a FIFO that exists; the source makes its own (and refuses one that
    // exists).
    const bool sink = kind == Kind::Sink;
    if (sink && ::mkfifo(fifo.constData(), 0600) != 0)
        return;
    const QString role = sink ? QStringLiteral("sink") : QStringLiteral("source");
    _module = server.load_module(
        sink ? QStringLiteral("module-pipe-sink") : QStringLiteral("module-pipe-source"),
        {role + QStringLiteral("_name=") + name, QStringLiteral("file=") + _fifo,
         QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(RATE),
         QStringLiteral("channels=%1").arg(channels),
         role + QStringLiteral("_properties='device.description=\"%1\"'").arg(name)});
    if (_module < 0)
        return;
    // The module holds the other end open, so neither open waits nor fails.
    _fd = ::open(fifo.constData(), (sink ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
}

PipeDevice::~PipeDevice()
{
    if (_module >= 0)
        _server.unload_module(_module);
    if (_fd >= 0)
        ::close(_fd);
    ::unlink(_fifo.toLocal8Bit().constData());
}

} // namespace test_support
