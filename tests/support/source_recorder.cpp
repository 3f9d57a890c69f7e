#include "tests/support/source_recorder.h"

#include "tests/support/pulse_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstring>

namespace test_support {

SourceRecorder::SourceRecorder(const PulseServer &server, const QString &source, int rate,
                               int latency_ms, int channels)
    : m_proc(std::make_unique<QProcess>()), m_channels(std::size_t(channels))
{
    static int counter = 0;
    m_file = server.home() + QStringLiteral("/rec-%1.raw").arg(++counter);
    m_proc->setProcessEnvironment(server.client_environment());
    m_proc->setStandardOutputFile(m_file);
    QStringList args {QStringLiteral("--device=") + source,
                      QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=%1").arg(rate),
                      QStringLiteral("--channels=%1").arg(channels),
                      QStringLiteral("--raw"),
                      QStringLiteral("--latency-msec=%1").arg(latency_ms)};
    if (channels != 2)
        args << QStringLiteral("--no-remap") << QStringLiteral("--no-remix");
    m_proc->start(QStringLiteral("parec"), args);
    m_proc->waitForStarted(5000);
}

SourceRecorder::~SourceRecorder()
{
    stop();
    QFile::remove(m_file);
}

bool SourceRecorder::started(int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (QFileInfo(m_file).size() > 0)
            return true;
        if (m_proc->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(10);
    }
    return false;
}

std::vector<float> SourceRecorder::snapshot() const
{
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float) / m_channels * m_channels);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

std::size_t SourceRecorder::frames_now() const
{
    return std::size_t(QFileInfo(m_file).size()) / (m_channels * sizeof(float));
}

std::vector<float> SourceRecorder::stop()
{
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(2000))
            m_proc->kill();
        m_proc->waitForFinished(2000);
    }
    return snapshot();
}

} // namespace test_support
