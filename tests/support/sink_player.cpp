/*
 * Writes the samples to a raw file in the server's home and has a pacat child process read it as
 * standard input, so playback runs beside the caller's code. The process must end before the file
 * is deleted, and the destructor keeps that order.
 */
#include "tests/support/sink_player.h"

#include "tests/support/pulse_server.h"

#include <QFile>
#include <QProcess>

namespace test_support {

SinkPlayer::SinkPlayer(const PulseServer &server, const QString &sink,
                       const std::vector<float> &samples, int rate, int latency_ms)
    : m_proc(std::make_unique<QProcess>())
{
    // Shared by all players in the process, so each gets its own file: play-1.raw, then
    // play-2.raw.
    static int counter = 0;
    m_file = server.home() + QStringLiteral("/play-%1.raw").arg(++counter);
    QFile f(m_file);
    if (f.open(QIODevice::WriteOnly))
        f.write(reinterpret_cast<const char *>(samples.data()),
                qint64(samples.size() * sizeof(float)));
    // Flushes buffered samples to disk before pacat opens the file.
    f.close();
    m_proc->setProcessEnvironment(server.client_environment());
    m_proc->setStandardInputFile(m_file);
    m_proc->start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                   QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(rate),
                   QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                   QStringLiteral("--latency-msec=%1").arg(latency_ms)});
    m_proc->waitForStarted(5000);
}

SinkPlayer::~SinkPlayer()
{
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(2000))
            m_proc->kill();
        m_proc->waitForFinished(2000);
    }
    QFile::remove(m_file);
}

bool SinkPlayer::wait(int timeout_ms)
{
    // After a timeout pacat keeps running; the destructor ends it.
    return m_proc->waitForFinished(timeout_ms) && m_proc->exitCode() == 0;
}

} // namespace test_support
