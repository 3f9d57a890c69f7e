#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the ways a running program is ended from outside into signals on the GUI thread, so
// that the configuration is saved through the ordinary exit path: SIGTERM, SIGINT and SIGHUP
// (the session or terminal going away) become termination_requested, and the desktop session's
// request to save data (QGuiApplication::commitDataRequest) becomes session_ending.
//
// The POSIX handler only writes the signal number into a socket pair (async-signal-safe); a
// QSocketNotifier reads it on the GUI thread. A second signal of the same kind ends the
// process at once with that signal's default action, so a program whose GUI thread hangs can
// still be stopped. A signal that was ignored when the watcher was made (nohup, a shell's
// background job) stays ignored. One instance at a time; it restores the previous handlers when
// destroyed. Construct and use on the GUI thread.
class ConfigExitWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ConfigExitWatcher(QObject *parent = nullptr);
    ~ConfigExitWatcher() override;

    // False when the handlers could not be installed (another instance exists, or no socket
    // pair could be made); the program then runs with the default actions.
    bool installed() const { return _installed; }

signals:
    // The process was asked to end (signal number); the receiver saves and quits.
    void termination_requested(int signal_number);
    // The desktop session is ending; the receiver saves (the session ends the process).
    void session_ending();

private:
    void read_signal();

    QSocketNotifier *_notifier = nullptr;
    bool _installed = false;
};
