#pragma once

#include "tests/support/server_processes.h"
#include "tests/support/sink_player.h"
#include "tests/support/source_recorder.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace test_support {

// A private sound server for one test (or test suite), in its own temporary HOME and
// XDG_RUNTIME_DIR: PulseAudio, or a PipeWire session with its PulseAudio server
// (pipewire-pulse). Clients speak the PulseAudio protocol to either, so the same tests run on
// both; VELMORA_TEST_SERVER=pipewire picks PipeWire (see kind_from_environment()).
//
// Constructing it starts the server and points this process at it (PULSE_SERVER; HOME too, so
// an .asoundrc written by write_asoundrc() is what ALSA and hence PortAudio read). Destroying
// it stops the server and restores the environment.
//
// Start the server BEFORE the code under test first touches the sound layers: the engine's
// endpoint and stream layers are probed once per process.
//
// Devices are added with pactl; every add returns a module handle for unload_module(). The
// server keeps the list of what was added, so restart() brings the same devices back.
class PulseServer
{
public:
    using Kind = ServerProcesses::Kind;

    // PipeWire when VELMORA_TEST_SERVER is "pipewire", else PulseAudio.
    static Kind kind_from_environment();

    // `tcp_port` > 0: the server also listens on 127.0.0.1 at that port (anonymous access), and
    // is "another computer" for the tunnel tests: then it does not point this process at itself
    // (clients reach it through its address() or over TCP).
    explicit PulseServer(int tcp_port = 0);
    PulseServer(Kind kind, int tcp_port);
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // True when the server answered after start. Tests GTEST_SKIP() when its programs are
    // missing.
    bool running() const { return _running; }
    // Why it is not running (empty when it is).
    QString error() const { return _error; }
    Kind kind() const { return _kind; }
    bool pipewire() const { return _kind == Kind::PipeWire; }
    // "unix:/tmp/.../native"
    QString address() const;
    // The temporary HOME of the server and of this process while the server lives.
    QString home() const;
    // The id of the process that serves the PulseAudio protocol (pulseaudio or pipewire-pulse;
    // 0 when it is not running).
    qint64 pid() const;
    // Every process of the sound server (pipewire and wireplumber too), for CPU figures.
    std::vector<qint64> pids() const;
    // The environment of a client of this server (pactl, pacat, parec).
    QProcessEnvironment client_environment() const;

    // Stops the server's processes, waits `down_ms`, starts them again on the same socket and
    // loads again every module added so far and not unloaded (in the order they were added), so
    // handles given out before stay valid. As a crash with `kill`: SIGKILL instead of SIGTERM.
    // True when the server answers again with all of them. A PipeDevice does not come back
    // whole: its end of the FIFO belongs to the server that went.
    bool restart(int down_ms, bool kill = false);

    // `pactl` with the given arguments against this server; returns its standard output
    // (trimmed), or an empty string on failure (ok set false).
    QString pactl(const QStringList &args, bool *ok = nullptr) const;

    // A null sink: a speaker whose id is `name` and friendly name `description`.
    int add_null_sink(const QString &name, const QString &description, int rate = 48000);
    // The test cable: sink "cable" described "CABLE Input (Test Cable)" and, as its recording
    // side, source "cable_out" described "CABLE Output (Test Cable)" remapped from its monitor.
    // Returns {sink module, source module}.
    std::pair<int, int> add_cable(int rate = 48000);
    // A microphone playing a sine of `frequency` Hz at amplitude 0.5, one channel: PulseAudio's
    // module-sine-source (which takes no properties: its description stays "Sine source at N
    // Hz"), or on PipeWire (which has none) a pipe source described `description` that sox
    // feeds.
    int add_sine_source(const QString &name, const QString &description, int frequency,
                        int rate = 48000);
    // A port on 127.0.0.1 that nothing listens on now (the kernel's pick).
    static int free_tcp_port();

    // A generic module; -1 on failure.
    int load_module(const QString &module, const QStringList &args);
    bool unload_module(int handle);

    // Writes $HOME/.asoundrc with one ALSA PCM of type pulse per (PCM name, pulse device), so
    // PortAudio's ALSA host API lists the pulse devices under those names.
    void write_asoundrc(const std::vector<std::pair<QString, QString>> &pcms) const;

    // The ALSA configuration that write_asoundrc() writes (for tests that want to inspect it).
    static QString asoundrc_text(const std::vector<std::pair<QString, QString>> &pcms);

private:
    // A module this fixture loaded, as restart() loads it again.
    struct Module
    {
        int handle = -1; // what the test was given
        int index = -1; // the server's index now
        QString name;
        QStringList args;
        // A PipeWire sine source: its FIFO and what sox writes into it.
        QString fifo;
        int sine_hz = 0, sine_rate = 0;
        std::unique_ptr<QProcess> feeder;
    };

    bool start_server();
    bool wait_ready(int timeout_ms);
    int load_raw(const QString &module, const QStringList &args);
    int add(Module m);
    bool bring_up(Module &m);
    static void stop_feeder(Module &m);

    Kind _kind;
    int _tcp_port;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ServerProcesses> _processes;
    std::vector<Module> _modules;
    bool _running = false;
    bool _default = true; // this process points at it
    bool _env_set = false;
    QString _error;
    QByteArray _old_home, _old_pulse_server, _old_runtime;
    bool _had_home = false, _had_pulse_server = false, _had_runtime = false;
};

} // namespace test_support
