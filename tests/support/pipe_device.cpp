#include "tests/support/pipe_device.h"

#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

PipeDevice::PipeDevice(PulseServer &server, Kind kind, const QString &name, int channels)
    : m_server(server), m_fifo(server.home() + QStringLiteral("/") + name + ".fifo")
{
    const QByteArray fifo = m_fifo.toLocal8Bit();
    ::unlink(fifo.constData());
    // The sink writes into a FIFO that exists; the source makes its own (and refuses one that
    // exists).
    const bool sink = kind == Kind::Sink;
    if (sink && ::mkfifo(fifo.constData(), 0600) != 0)
        return;
    const QString role = sink ? QStringLiteral("sink") : QStringLiteral("source");
    m_module = server.load_module(
        sink ? QStringLiteral("module-pipe-sink") : QStringLiteral("module-pipe-source"),
        {role + QStringLiteral("_name=") + name, QStringLiteral("file=") + m_fifo,
         QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(RATE),
         QStringLiteral("channels=%1").arg(channels),
         role + QStringLiteral("_properties='device.description=\"%1\"'").arg(name)});
    if (m_module < 0)
        return;
    // The module holds the other end open, so neither open waits nor fails.
    m_fd = ::open(fifo.constData(), (sink ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
}

PipeDevice::~PipeDevice()
{
    if (m_module >= 0)
        m_server.unload_module(m_module);
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(m_fifo.toLocal8Bit().constData());
}

} // namespace test_support
