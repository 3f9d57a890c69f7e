#include "tests/support/pulse_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace test_support {

namespace {

void save_env(const char *name, QByteArray &value, bool &had)
{
    // qgetenv gives an empty value for an unset variable as well, so `had` is what tells the two
    // apart on restoring.
    had = qEnvironmentVariableIsSet(name);
    value = qgetenv(name);
}

void restore_env(const char *name, const QByteArray &value, bool had)
{
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}

// A value inside double quotes in a module argument or property list.
QString quoted(const QString &value)
{
    QString v = value;
    // Backslashes are doubled first; the other way round, those put before the quotes would be
    // doubled too. The value a"b becomes a\"b.
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
    return v;
}

QString kind_name(PulseServer::Kind kind)
{
    return kind == PulseServer::Kind::PipeWire ? QStringLiteral("PipeWire")
                                               : QStringLiteral("PulseAudio");
}

} // namespace

// The comparison ignores case; an unset variable or any other value selects PulseAudio.
PulseServer::Kind PulseServer::kind_from_environment()
{
    return qEnvironmentVariable("VELMORA_TEST_SERVER")
                .compare(QLatin1String("pipewire"), Qt::CaseInsensitive)
            == 0
        ? Kind::PipeWire
        : Kind::PulseAudio;
}

PulseServer::PulseServer(int tcp_port) : PulseServer(kind_from_environment(), tcp_port) { }

PulseServer::PulseServer(Kind kind, int tcp_port)
    : _kind(kind), _tcp_port(tcp_port), _dir(std::make_unique<QTemporaryDir>())
{
    _default = tcp_port <= 0;
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    QString missing;
    if (!ServerProcesses::installed(kind, &missing)) {
        _error = QStringLiteral("%1 not installed (no private %2 server)")
                     .arg(missing, kind_name(kind));
        return;
    }
    _processes = std::make_unique<ServerProcesses>(kind, home(), tcp_port);
    if (_default) {
        _env_set = true;
        save_env("PULSE_SERVER", _old_pulse_server, _had_pulse_server);
        save_env("HOME", _old_home, _had_home);
        save_env("XDG_RUNTIME_DIR", _old_runtime, _had_runtime);
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_RUNTIME_DIR", (home() + QStringLiteral("/run")).toUtf8());
    }
    _running = start_server();
}

PulseServer::~PulseServer()
{
    for (Module &m : _modules)
        stop_feeder(m);
    _processes.reset();
    if (_env_set) {
        restore_env("PULSE_SERVER", _old_pulse_server, _had_pulse_server);
        restore_env("HOME", _old_home, _had_home);
        restore_env("XDG_RUNTIME_DIR", _old_runtime, _had_runtime);
    }
}

QString PulseServer::address() const
{
    return _processes ? _processes->address() : QString();
}

QString PulseServer::home() const
{
    return _dir->path();
}

qint64 PulseServer::pid() const
{
    return _processes ? _processes->pulse_pid() : 0;
}

std::vector<qint64> PulseServer::pids() const
{
    return _processes ? _processes->pids() : std::vector<qint64> {};
}

// Names the server explicitly, so child processes reach it even when it has a TCP port and this
// process's environment is unchanged.
QProcessEnvironment PulseServer::client_environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    env.insert(QStringLiteral("HOME"), home());
    return env;
}

bool PulseServer::start_server()
{
    QString error;
    if (!_processes->start(&error)) {
        _error = error;
        return false;
    }
    if (!wait_ready(15000)) {
        _error = kind_name(_kind) + QStringLiteral(" did not answer: ") + _processes->log();
        return false;
    }
    // PipeWire's pulse server takes its TCP listener as a module.
    if (pipewire() && _tcp_port > 0
        && load_raw(QStringLiteral("module-native-protocol-tcp"),
                    {QStringLiteral("listen=127.0.0.1"), QStringLiteral("port=%1").arg(_tcp_port),
                     QStringLiteral("auth-anonymous=1")})
            < 0) {
        _error = QStringLiteral("pipewire-pulse does not listen on port %1").arg(_tcp_port);
        return false;
    }
    _error.clear();
    return true;
}

bool PulseServer::wait_ready(int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (!_processes->alive())
            return false;
        bool ok = false;
        pactl({QStringLiteral("info")}, &ok);
        // On PipeWire the session manager links streams to devices: nothing plays before it
        // is connected.
        if (ok
            && (!pipewire()
                || pactl({QStringLiteral("list"), QStringLiteral("clients")})
                       .contains(QLatin1String("WirePlumber [export]"))))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool PulseServer::restart(int down_ms, bool kill)
{
    for (Module &m : _modules)
        stop_feeder(m);
    _processes->stop(kill);
    _running = false;
    QThread::msleep(std::max(down_ms, 0));
    _running = start_server();
    if (!_running)
        return false;
    bool all = true;
    for (Module &m : _modules)
        all = bring_up(m) && all;
    return all;
}

// Waits up to 10 seconds. The result is empty both on failure and for a command that prints
// nothing, so pass `ok` to tell them apart.
QString PulseServer::pactl(const QStringList &args, bool *ok) const
{
    QProcess p;
    p.setProcessEnvironment(client_environment());
    p.start(QStringLiteral("pactl"), args);
    const bool done = p.waitForFinished(10000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    return good ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

// Binding to port 0 lets the system pick, and getsockname reads back its choice. The socket is
// closed before returning, so the port is not reserved. Gives 0 on failure.
int PulseServer::free_tcp_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// pactl prints the new module's index, so "23" becomes 23. Failure gives -1, which is why callers
// test for a negative value.
int PulseServer::load_raw(const QString &module, const QStringList &args)
{
    bool ok = false;
    const QString out = pactl(QStringList {QStringLiteral("load-module"), module} + args, &ok);
    return ok ? out.toInt() : -1;
}

// Loads the module, runs its follow-up commands and starts its feeder.
bool PulseServer::bring_up(Module &m)
{
    if (!m.fifo.isEmpty())
        QFile::remove(m.fifo); // the pipe source makes its own
    // The index changes with each load; the handle given out by add() stays as it was.
    m.index = load_raw(m.name, m.args);
    if (m.index < 0)
        return false;
    // add_sine_source sets a FIFO on PipeWire; a module without one needs no feeder and is done
    // here.
    if (m.fifo.isEmpty())
        return true;
    // sox opens the FIFO itself (in the child: an open in this process would wait for the
    // reader) and writes as fast as the source takes it, which is the source's clock.
    m.feeder = std::make_unique<QProcess>();
    m.feeder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The raw format given here has to match the source's arguments: 32-bit float, one channel,
    // same rate. The tone lasts 86400 seconds, one day, at half volume.
    m.feeder->start(QStringLiteral("sox"),
                    {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"),
                     QString::number(m.sine_rate), QStringLiteral("-c"), QStringLiteral("1"),
                     QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"),
                     QStringLiteral("floating-point"), QStringLiteral("-t"), QStringLiteral("raw"),
                     m.fifo, QStringLiteral("synth"), QStringLiteral("86400"),
                     QStringLiteral("sine"), QString::number(m.sine_hz), QStringLiteral("vol"),
                     QStringLiteral("0.5")});
    return m.feeder->waitForStarted(5000);
}

// Does nothing without a feeder, so callers need not check. Resetting the pointer lets bring_up
// start a new one later.
void PulseServer::stop_feeder(Module &m)
{
    if (!m.feeder)
        return;
    m.feeder->kill();
    m.feeder->waitForFinished(2000);
    m.feeder.reset();
}

int PulseServer::add(Module m)
{
    if (!_running || !bring_up(m)) {
        stop_feeder(m);
        return -1;
    }
    // A handle is the server's index at load time; after a restart a new module may get an
    // index that an older handle already names, and then gets another number.
    int handle = m.index;
    while (std::any_of(_modules.begin(), _modules.end(),
                       [&](const Module &o) { return o.handle == handle; }))
        ++handle;
    m.handle = handle;
    _modules.push_back(std::move(m));
    return handle;
}

int PulseServer::load_module(const QString &module, const QStringList &args)
{
    Module m;
    m.name = module;
    m.args = args;
    return add(std::move(m));
}

bool PulseServer::unload_module(int handle)
{
    const auto it = std::find_if(_modules.begin(), _modules.end(),
                                 [&](const Module &m) { return m.handle == handle; });
    const int index = it == _modules.end() ? handle : it->index;
    if (it != _modules.end()) {
        stop_feeder(*it);
        _modules.erase(it);
    }
    bool ok = false;
    pactl({QStringLiteral("unload-module"), QString::number(index)}, &ok);
    return ok;
}

int PulseServer::add_null_sink(const QString &name, const QString &description, int rate)
{
    return load_module(
        QStringLiteral("module-null-sink"),
        {QStringLiteral("sink_name=") + name, QStringLiteral("rate=%1").arg(rate),
         QStringLiteral("sink_properties='device.description=\"%1\"'").arg(quoted(description))});
}

// The sink has to come first: cable.monitor, the master of the source, is the monitor of that
// sink. Each number in the pair is -1 if its module failed.
std::pair<int, int> PulseServer::add_cable(int rate)
{
    const int sink
        = add_null_sink(QStringLiteral("cable"), QStringLiteral("CABLE Input (Test Cable)"), rate);
    const int source = load_module(
        QStringLiteral("module-remap-source"),
        {QStringLiteral("master=cable.monitor"), QStringLiteral("source_name=cable_out"),
         QStringLiteral("source_properties='device.description=\"CABLE Output (Test "
                        "Cable)\"'")});
    return {sink, source};
}

// PipeWire gets a pipe source with sox as its feeder, PulseAudio its own sine module. The
// description is used for PipeWire alone, where an empty one falls back to the name.
int PulseServer::add_sine_source(const QString &name, const QString &description, int frequency,
                                 int rate)
{
    Module m;
    if (pipewire()) {
        m.name = QStringLiteral("module-pipe-source");
        m.fifo = home() + QStringLiteral("/") + name + QStringLiteral(".sine");
        m.sine_hz = frequency;
        m.sine_rate = rate;
        m.args = QStringList {QStringLiteral("source_name=") + name,
                              QStringLiteral("file=") + m.fifo,
                              QStringLiteral("format=float32le"),
                              QStringLiteral("rate=%1").arg(rate),
                              QStringLiteral("channels=1"),
                              QStringLiteral("source_properties='device.description=\"%1\"'")
                                  .arg(quoted(description.isEmpty() ? name : description))};
        return add(std::move(m));
    }
    m.name = QStringLiteral("module-sine-source");
    m.args = QStringList {QStringLiteral("source_name=") + name,
                          QStringLiteral("frequency=%1").arg(frequency),
                          QStringLiteral("rate=%1").arg(rate)};
    return add(std::move(m));
}

QString PulseServer::asoundrc_text(const std::vector<std::pair<QString, QString>> &pcms)
{
    QString text;
    // The pair (mic, cable_out) gives pcm."mic" { type pulse; device "cable_out" }. Both values go
    // into one arg() call, so a %2 inside the first is not replaced.
    for (const auto &[pcm, device] : pcms)
        text += QStringLiteral("pcm.\"%1\" { type pulse; device \"%2\" }\n").arg(pcm, device);
    return text;
}

// ALSA clients read this file from HOME, which client_environment() sets to the private folder.
// Each call replaces the whole file, so pass all the devices together.
void PulseServer::write_asoundrc(const std::vector<std::pair<QString, QString>> &pcms) const
{
    QFile f(home() + QStringLiteral("/.asoundrc"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(asoundrc_text(pcms).toUtf8());
}

} // namespace test_support
