#include "tests/support/server_processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>

#include <algorithm>

namespace test_support {

namespace {

// Order matters a little: installed() reports the first name here that it cannot find. The list
// also holds programs this class never launches, pactl and sox, which PulseServer needs for adding
// devices and feeding its PipeWire sine source.
QStringList programs(ServerProcesses::Kind kind)
{
    if (kind == ServerProcesses::Kind::PulseAudio)
        return {QStringLiteral("pulseaudio"), QStringLiteral("pactl")};
    return {QStringLiteral("dbus-daemon"), QStringLiteral("pipewire"),
            QStringLiteral("wireplumber"), QStringLiteral("pipewire-pulse"),
            QStringLiteral("pactl"),       QStringLiteral("sox")};
}

bool write_text(const QString &path, const QByteArray &text)
{
    // QFile does not create missing folders, and the nested WirePlumber folders do not exist on
    // the first start.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Signal 0 delivers nothing and only checks that the process exists. The pid > 0 test matters
// because kill() with 0 addresses the caller's whole process group, and m_bus_pid is 0 until a bus
// has started.
bool running(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

ServerProcesses::ServerProcesses(Kind kind, const QString &home, int tcp_port)
    : _kind(kind), _home(home), _tcp_port(tcp_port)
{
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

ServerProcesses::~ServerProcesses()
{
    stop();
    if (running(_bus_pid)) {
        ::kill(pid_t(_bus_pid), SIGTERM);
        QElapsedTimer t;
        t.start();
        while (running(_bus_pid) && t.elapsed() < 2000)
            QThread::msleep(10);
    }
}

bool ServerProcesses::installed(Kind kind, QString *missing)
{
    for (const QString &program : programs(kind)) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            if (missing)
                *missing = program;
            return false;
        }
    }
    return true;
}

QString ServerProcesses::address() const
{
    return QStringLiteral("unix:") + _home
        + (_kind == Kind::PulseAudio ? QStringLiteral("/native")
                                     : QStringLiteral("/run/pulse/native"));
}

QProcessEnvironment ServerProcesses::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), _home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), _home + QStringLiteral("/state"));
    for (const char *name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PIPEWIRE_REMOTE",
                             "PIPEWIRE_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    if (_kind == Kind::PipeWire)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + _home + QStringLiteral("/run/bus"));
    return env;
}

void ServerProcesses::write_pulseaudio_config() const
{
    QByteArray pa = QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 "
                                   "socket=%1/native\n")
                        .arg(_home)
                        .toUtf8();
    if (_tcp_port > 0)
        pa += QStringLiteral("load-module module-native-protocol-tcp listen=127.0.0.1 port=%1 "
                             "auth-anonymous=1\n")
                  .arg(_tcp_port)
                  .toUtf8();
    write_text(_home + QStringLiteral("/fixture.pa"), pa);
}

// WirePlumber of a test session leaves the machine's sound cards, cameras and Bluetooth alone:
// its devices are the ones the test adds.
void ServerProcesses::write_pipewire_config() const
{
    const QString wp = _home + QStringLiteral("/config/wireplumber/");
    write_text(wp + QStringLiteral("main.lua.d/90-velmora-test.lua"),
               "alsa_monitor.enabled = false\n"
               "v4l2_monitor.enabled = false\n"
               "libcamera_monitor.enabled = false\n");
    write_text(wp + QStringLiteral("bluetooth.lua.d/90-velmora-test.lua"),
               "bluez_monitor.enabled = false\n");
}

bool ServerProcesses::start_bus(QString *error)
{
    if (running(_bus_pid))
        return true;
    QProcess bus;
    bus.setProcessEnvironment(environment());
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"),
               QStringLiteral("--address=unix:path=") + _home + QStringLiteral("/run/bus"),
               QStringLiteral("--fork"), QStringLiteral("--print-pid"),
               QStringLiteral("--nopidfile")});
    // It forks the bus and exits, printing the bus's process id.
    if (!bus.waitForFinished(5000) || bus.exitCode() != 0) {
        *error = QStringLiteral("dbus-daemon did not start: ")
            + QString::fromUtf8(bus.readAllStandardError());
        return false;
    }
    _bus_pid = QString::fromUtf8(bus.readAllStandardOutput()).trimmed().toLongLong();
    return _bus_pid > 0;
}

bool ServerProcesses::start_process(const QString &program, const QStringList &args, QString *error)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment());
    p->setWorkingDirectory(_home);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(_home + QStringLiteral("/%1.log").arg(program), QIODevice::Append);
    p->start(program, args);
    if (!p->waitForStarted(5000)) {
        *error = program + QStringLiteral(" did not start");
        return false;
    }
    _processes.push_back(std::move(p));
    return true;
}

bool ServerProcesses::wait_for_file(const QString &path, int timeout_ms) const
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (QFileInfo::exists(path))
            return true;
        if (!alive())
            return false;
        QThread::msleep(10);
    }
    return false;
}

bool ServerProcesses::start(QString *error)
{
    stop();
    const QString run = _home + QStringLiteral("/run");
    if (_kind == Kind::PulseAudio) {
        write_pulseaudio_config();
        QFile::remove(_home + QStringLiteral("/native")); // left by a killed server
        return start_process(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("-F"), _home + QStringLiteral("/fixture.pa"),
             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--system=false"), QStringLiteral("--use-pid-file=no"),
             QStringLiteral("--disable-shm=true")},
            error);
    }
    write_pipewire_config();
    if (!start_bus(error))
        return false;
    // Sockets a killed session left behind; the session manager and the pulse server connect
    // to pipewire's socket, so it must be there before they start.
    QFile::remove(run + QStringLiteral("/pipewire-0"));
    QFile::remove(run + QStringLiteral("/pulse/native"));
    if (!start_process(QStringLiteral("pipewire"), {}, error))
        return false;
    if (!wait_for_file(run + QStringLiteral("/pipewire-0"), 5000)) {
        *error = QStringLiteral("pipewire did not open its socket: ") + log();
        return false;
    }
    return start_process(QStringLiteral("wireplumber"), {}, error)
        && start_process(QStringLiteral("pipewire-pulse"), {}, error);
}

void ServerProcesses::stop(bool kill)
{
    for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
        QProcess &p = **it;
        if (p.state() == QProcess::NotRunning)
            continue;
        if (kill)
            p.kill();
        else
            p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
    _processes.clear();
}

bool ServerProcesses::alive() const
{
    return !_processes.empty()
        && std::all_of(_processes.begin(), _processes.end(),
                       [](const auto &p) { return p->state() != QProcess::NotRunning; });
}

qint64 ServerProcesses::pulse_pid() const
{
    return _processes.empty() ? 0 : _processes.back()->processId();
}

std::vector<qint64> ServerProcesses::pids() const
{
    std::vector<qint64> out;
    for (const auto &p : _processes)
        if (p->state() != QProcess::NotRunning)
            out.push_back(p->processId());
    return out;
}

QString ServerProcesses::log() const
{
    QString text;
    for (const char *name : {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"}) {
        QFile f(_home + QStringLiteral("/%1.log").arg(QLatin1String(name)));
        if (f.open(QIODevice::ReadOnly))
            text += QStringLiteral("[%1] ").arg(QLatin1String(name))
                + QString::fromUtf8(f.readAll()).right(2000);
    }
    return text;
}

} // namespace test_support
