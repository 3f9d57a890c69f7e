#include "tests/support/sink_player.h"

#include "tests/support/pulse_server.h"

#include <QFile>
#include <QProcess>

namespace test_support {

SinkPlayer::SinkPlayer(const PulseServer &server, const QString &sink,
                       const std::vector<float> &samples, int rate, int latency_ms)
    : _proc(std::make_unique<QProcess>())
{
    static int counter = 0;
    _file = server.home() + QStringLiteral("/play-%1.raw").arg(++counter);
    QFile f(_file);
    if (f.open(QIODevice::WriteOnly))
        f.write(reinterpret_cast<const char *>(samples.data()),
                qint64(samples.size() * sizeof(float)));
    f.close();
    _proc->setProcessEnvironment(server.client_environment());
    _proc->setStandardInputFile(_file);
    _proc->start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                  QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(rate),
                  QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                  QStringLiteral("--latency-msec=%1").arg(latency_ms)});
    _proc->waitForStarted(5000);
}

SinkPlayer::~SinkPlayer()
{
    if (_proc->state() != QProcess::NotRunning) {
        _proc->terminate();
        if (!_proc->waitForFinished(2000))
            _proc->kill();
        _proc->waitForFinished(2000);
    }
    QFile::remove(_file);
}

bool SinkPlayer::wait(int timeout_ms)
{
    return _proc->waitForFinished(timeout_ms) && _proc->exitCode() == 0;
}

} // namespace test_support
