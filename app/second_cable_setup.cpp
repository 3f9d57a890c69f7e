#include "app/second_cable_setup.h"

#include "audio/base/log_line.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QList>

#include <utility>

namespace {

constexpr int DETAIL_LENGTH = 160; // characters of the script's own line in the box

QString last_line(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

} // namespace

SecondCableSetup::SecondCableSetup(QString script, Lister lister, QObject *parent)
    : QObject(parent), _script(std::move(script)), _lister(std::move(lister))
{ }

SecondCableSetup::~SecondCableSetup()
{
    _worker.request_stop();
    if (_worker.joinable())
        _worker.join();
    // The process child goes with this object; its end must not reach the handlers.
    if (_process)
        _process->disconnect(this);
}

void SecondCableSetup::start()
{
    if (_running)
        return;
    if (_process)
        _process->deleteLater(); // the last run's, finished
    _process = new QProcess(this);
    _process->setProgram(_script);
    _process->setArguments({ARGUMENT});
    _process->setWorkingDirectory(QFileInfo(_script).absolutePath());
    connect(_process, &QProcess::finished, this, &SecondCableSetup::on_finished);
    connect(_process, &QProcess::errorOccurred, this, &SecondCableSetup::on_error);
    set_running(true);
    _process->start();
}

QString SecondCableSetup::failure_text(int exit_code, const QByteArray &err, const QByteArray &out)
{
    QString detail = last_line(err);
    if (detail.isEmpty())
        detail = last_line(out);
    const QString text
        = QStringLiteral("The second cable could not be added (exit code %1)").arg(exit_code);
    return detail.isEmpty() ? text + QLatin1Char('.')
                            : text + QStringLiteral(": ") + theme::shorten(detail, DETAIL_LENGTH);
}

void SecondCableSetup::on_error(QProcess::ProcessError error)
{
    // A script that started and then failed ends with finished(); only a start that failed
    // ends here.
    if (error != QProcess::FailedToStart)
        return;
    const QString message = QStringLiteral("The cable script %1 could not be started: %2")
                                .arg(_script, _process->errorString());
    log_line(QStringLiteral("[Cable] ") + message);
    set_running(false);
    emit failed(message);
}

void SecondCableSetup::on_finished(int exit_code, QProcess::ExitStatus status)
{
    if (status != QProcess::NormalExit || exit_code != 0) {
        const QString message = status != QProcess::NormalExit
            ? QStringLiteral("The cable script stopped before it finished.")
            : failure_text(exit_code, _process->readAllStandardError(),
                           _process->readAllStandardOutput());
        log_line(QStringLiteral("[Cable] ") + message);
        set_running(false);
        emit failed(message);
        return;
    }
    // The last listing has ended (it ran while `running`), so this joins at once.
    _worker = std::jthread([this, lister = _lister](std::stop_token stop) {
        DeviceList sources = lister ? lister(stop) : DeviceList {};
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, sources = std::move(sources)] {
                log_line(
                    QStringLiteral("[Cable] Second cable script done; sources listed again (%1)")
                        .arg(sources.size()));
                emit sources_listed(sources);
                set_running(false);
            },
            Qt::QueuedConnection);
    });
}

void SecondCableSetup::set_running(bool running)
{
    if (_running == running)
        return;
    _running = running;
    emit running_changed(running);
}
