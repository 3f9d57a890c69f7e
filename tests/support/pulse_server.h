#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace test_support {

// A private PulseAudio server for one test (or test suite), in its own temporary HOME and
// XDG_RUNTIME_DIR. Constructing it starts the server and points this process at it
// (PULSE_SERVER; HOME too, so an .asoundrc written by write_asoundrc() is what ALSA and hence
// PortAudio read). Destroying it stops the server and restores the environment.
//
// Start the server BEFORE the code under test first touches the sound layers: the engine's
// endpoint and stream layers are probed once per process.
//
// Devices are added with pactl; every add returns the module index for unload_module().
class PulseServer
{
public:
    // `tcp_port` > 0: the server also listens on 127.0.0.1 at that port (anonymous access), and
    // is "another computer" for the tunnel tests: then it does not point this process at itself
    // (clients reach it through its address() or over TCP).
    explicit PulseServer(int tcp_port = 0);
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // True when the server answered after start. Tests GTEST_SKIP() when pulseaudio is missing.
    bool running() const { return m_running; }
    // Why it is not running (empty when it is).
    QString error() const { return m_error; }
    // "unix:/tmp/.../native"
    QString address() const;
    // The temporary HOME of the server and of this process while the server lives.
    QString home() const;
    // The server's process id (0 when it is not running), for CPU figures.
    qint64 pid() const;

    // `pactl` with the given arguments against this server; returns its standard output
    // (trimmed), or an empty string on failure (ok set false).
    QString pactl(const QStringList &args, bool *ok = nullptr) const;

    // A null sink: a speaker whose id is `name` and friendly name `description`.
    int add_null_sink(const QString &name, const QString &description, int rate = 48000);
    // The test cable: sink "cable" described "CABLE Input (Test Cable)" and, as its recording
    // side, source "cable_out" described "CABLE Output (Test Cable)" remapped from its monitor.
    // Returns {sink module, source module}.
    std::pair<int, int> add_cable(int rate = 48000);
    // A microphone playing a sine of `frequency` Hz.
    int add_sine_source(const QString &name, const QString &description, int frequency,
                        int rate = 48000);
    // A port on 127.0.0.1 that nothing listens on now (the kernel's pick).
    static int free_tcp_port();

    // A generic module; -1 on failure.
    int load_module(const QString &module, const QStringList &args);
    bool unload_module(int index);

    // Writes $HOME/.asoundrc with one ALSA PCM of type pulse per (PCM name, pulse device), so
    // PortAudio's ALSA host API lists the pulse devices under those names.
    void write_asoundrc(const std::vector<std::pair<QString, QString>> &pcms) const;

    // The ALSA configuration that write_asoundrc() writes (for tests that want to inspect it).
    static QString asoundrc_text(const std::vector<std::pair<QString, QString>> &pcms);

private:
    bool wait_ready(int timeout_ms);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    bool m_running = false;
    bool m_default = true; // this process points at it
    QString m_error;
    QByteArray m_old_home, m_old_pulse_server, m_old_runtime;
    bool m_had_home = false, m_had_pulse_server = false, m_had_runtime = false;
};

// Plays interleaved float32 stereo samples into a sink (pacat), asynchronously.
class SinkPlayer
{
public:
    SinkPlayer(const PulseServer &server, const QString &sink, const std::vector<float> &samples,
               int rate = 48000, int latency_ms = 100);
    ~SinkPlayer();
    // Waits until everything has been played (or the timeout); true when pacat ended cleanly.
    bool wait(int timeout_ms = 30000);

private:
    std::unique_ptr<QProcess> m_proc;
    QString m_file;
};

// Records a sink's monitor (or any source) as interleaved float32 stereo at `rate` (parec).
// Recording starts in the constructor; parec takes a moment to start, so construct it first
// and wait for started() before playing.
class SourceRecorder
{
public:
    SourceRecorder(const PulseServer &server, const QString &source, int rate = 48000,
                   int latency_ms = 20);
    ~SourceRecorder();
    // True once parec delivers data (waits up to timeout).
    bool started(int timeout_ms = 5000);
    // Stops recording and returns the samples (interleaved stereo).
    std::vector<float> stop();
    // Samples recorded so far, without stopping.
    std::vector<float> snapshot() const;
    // Frames recorded so far, read now: pairs a frame index with the monotonic clock, so two
    // recordings can be lined up in time (to within the recorder's latency).
    std::size_t frames_now() const;

private:
    std::unique_ptr<QProcess> m_proc;
    QString m_file;
};

} // namespace test_support
