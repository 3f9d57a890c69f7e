#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <vector>

class QProcess;

namespace test_support {

// The processes of one private sound server, in the folder `home` (its HOME; XDG_RUNTIME_DIR is
// home/run, mode 700): either PulseAudio alone, or a PipeWire session (pipewire, wireplumber
// and pipewire-pulse on a session bus of its own). Each process is started and stopped by its
// own process id; nothing else on the machine is touched. Test thread only.
class ServerProcesses
{
public:
    enum class Kind { PulseAudio, PipeWire };

    // `tcp_port` > 0: a PulseAudio server also listens on 127.0.0.1 at that port (a PipeWire
    // session gets its listener as a module, see PulseServer).
    ServerProcesses(Kind kind, const QString &home, int tcp_port);
    // Stops everything, the session bus last.
    ~ServerProcesses();
    ServerProcesses(const ServerProcesses &) = delete;
    ServerProcesses &operator=(const ServerProcesses &) = delete;

    // Whether the programs of `kind` (and pactl) are installed; `missing` names the first that
    // is not.
    static bool installed(Kind kind, QString *missing);

    // Starts the sound server's processes (and the session bus the first time). false with
    // `error` set when one does not start. That the server answers is for the caller to see.
    bool start(QString *error);
    // Stops the sound server's processes in reverse order: SIGTERM (SIGKILL after 3 s), or
    // with `kill` SIGKILL at once, as a crash. The session bus stays.
    void stop(bool kill = false);
    // Whether every sound server process started last is still running.
    bool alive() const;

    // "unix:<socket>" where clients reach the server's PulseAudio protocol.
    QString address() const;
    // The process that serves the PulseAudio protocol (pulseaudio, or pipewire-pulse).
    qint64 pulse_pid() const;
    // Every sound server process (for CPU figures).
    std::vector<qint64> pids() const;
    // What the server's processes printed, for error messages.
    QString log() const;

private:
    QProcessEnvironment environment() const;
    bool start_bus(QString *error);
    bool start_process(const QString &program, const QStringList &args, QString *error);
    bool wait_for_file(const QString &path, int timeout_ms) const;
    void write_pulseaudio_config() const;
    void write_pipewire_config() const;

    Kind _kind;
    QString _home;
    int _tcp_port;
    qint64 _bus_pid = 0;
    std::vector<std::unique_ptr<QProcess>> _processes; // in start order
};

} // namespace test_support
