#pragma once

#include "audio/base/device_info.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <stop_token>
#include <thread>

// "Add a second cable…": runs the cable set-up script with ARGUMENT (asynchronously, as an
// argument list: no shell reads the path), and when it succeeds lists the sources again so the
// new cable can be chosen. The listing waits on the sound server (up to its time limits), so it
// runs on a worker thread that this object owns and joins.
//
// GUI thread: every call, and every signal is sent on it.
class SecondCableSetup : public QObject
{
    Q_OBJECT

public:
    // The sources as AudioEngine::get_sources lists them. Runs on the worker; gives up at once
    // when `stop` is requested.
    using Lister = std::function<DeviceList(std::stop_token stop)>;

    SecondCableSetup(QString script, Lister lister, QObject *parent = nullptr);
    // Stops and joins the listing; a script still running is ended (QProcess).
    ~SecondCableSetup() override;

    // Starts the script unless a run (the script or its listing) is under way.
    void start();
    // From start() until `sources_listed` or `failed`.
    bool running() const { return _running; }

    QString script() const { return _script; }
    // The program run by the next start() (cable_gate::installer_path() in the program).
    void set_script(const QString &path) { _script = path; }

    static inline const QString ARGUMENT = QStringLiteral("--second");

    // The box line for a script that ended with `exit_code`: the last non-empty line of its
    // standard error, else of its standard output (the script reports there), when there is one.
    static QString failure_text(int exit_code, const QByteArray &err, const QByteArray &out);

signals:
    void running_changed(bool running);
    // The run succeeded: the sources as listed after it.
    void sources_listed(const DeviceList &sources);
    // The run did not succeed: one line for the user.
    void failed(const QString &message);

private:
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);
    void set_running(bool running);

    QString _script;
    Lister _lister;
    QProcess *_process = nullptr; // the run's, a child; replaced by the next run
    bool _running = false;
    std::jthread _worker; // the listing after a successful run
};
