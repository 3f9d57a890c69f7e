#include "tests/support/pulse_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

namespace {

QProcessEnvironment client_env(const QString &address, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address);
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

void save_env(const char *name, QByteArray &value, bool &had)
{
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
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
    return v;
}

} // namespace

PulseServer::PulseServer(int tcp_port)
    : m_dir(std::make_unique<QTemporaryDir>()), m_server(std::make_unique<QProcess>())
{
    m_default = tcp_port <= 0;
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        m_error = QStringLiteral("pulseaudio or pactl not installed");
        return;
    }
    const QString home = m_dir->path();
    QDir(home).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile pa(home + QStringLiteral("/fixture.pa"));
    if (!pa.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write fixture.pa");
        return;
    }
    pa.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                 .arg(home + QStringLiteral("/native"))
                 .toUtf8());
    if (tcp_port > 0)
        pa.write(QStringLiteral("load-module module-native-protocol-tcp listen=127.0.0.1 port=%1 "
                                "auth-anonymous=1\n")
                     .arg(tcp_port)
                     .toUtf8());
    pa.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    m_server->setProcessEnvironment(env);
    m_server->setWorkingDirectory(home);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(home + QStringLiteral("/server.log"));
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("-F"),
                     home + QStringLiteral("/fixture.pa"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=true")});
    if (!m_server->waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start");
        return;
    }

    if (m_default) {
        save_env("PULSE_SERVER", m_old_pulse_server, m_had_pulse_server);
        save_env("HOME", m_old_home, m_had_home);
        save_env("XDG_RUNTIME_DIR", m_old_runtime, m_had_runtime);
        qputenv("PULSE_SERVER", address().toUtf8());
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toUtf8());
    }

    m_running = wait_ready(10000);
    if (!m_running) {
        QFile log(home + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("pulseaudio did not answer: ") + QString::fromUtf8(log.readAll());
    }
}

PulseServer::~PulseServer()
{
    if (m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(3000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
    if (m_running && m_default) {
        restore_env("PULSE_SERVER", m_old_pulse_server, m_had_pulse_server);
        restore_env("HOME", m_old_home, m_had_home);
        restore_env("XDG_RUNTIME_DIR", m_old_runtime, m_had_runtime);
    }
}

QString PulseServer::address() const
{
    return QStringLiteral("unix:") + m_dir->path() + QStringLiteral("/native");
}

QString PulseServer::home() const
{
    return m_dir->path();
}

qint64 PulseServer::pid() const
{
    return m_server->processId();
}

bool PulseServer::wait_ready(int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (m_server->state() == QProcess::NotRunning)
            return false;
        bool ok = false;
        pactl({QStringLiteral("info")}, &ok);
        if (ok)
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString PulseServer::pactl(const QStringList &args, bool *ok) const
{
    QProcess p;
    p.setProcessEnvironment(client_env(address(), home()));
    p.start(QStringLiteral("pactl"), args);
    const bool done = p.waitForFinished(10000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    return good ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
}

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

int PulseServer::load_module(const QString &module, const QStringList &args)
{
    bool ok = false;
    const QString out = pactl(QStringList {QStringLiteral("load-module"), module} + args, &ok);
    return ok ? out.toInt() : -1;
}

bool PulseServer::unload_module(int index)
{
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

int PulseServer::add_sine_source(const QString &name, const QString &description, int frequency,
                                 int rate)
{
    const int module = load_module(QStringLiteral("module-sine-source"),
                                   {QStringLiteral("source_name=") + name,
                                    QStringLiteral("frequency=%1").arg(frequency),
                                    QStringLiteral("rate=%1").arg(rate)});
    if (module >= 0 && !description.isEmpty())
        pactl({QStringLiteral("update-source-proplist"), name,
               QStringLiteral("device.description=\"%1\"").arg(quoted(description))});
    return module;
}

QString PulseServer::asoundrc_text(const std::vector<std::pair<QString, QString>> &pcms)
{
    QString text;
    for (const auto &[pcm, device] : pcms)
        text += QStringLiteral("pcm.\"%1\" { type pulse; device \"%2\" }\n").arg(pcm, device);
    return text;
}

void PulseServer::write_asoundrc(const std::vector<std::pair<QString, QString>> &pcms) const
{
    QFile f(home() + QStringLiteral("/.asoundrc"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(asoundrc_text(pcms).toUtf8());
}

// ---------------------------------------------------------------------------------------------

SinkPlayer::SinkPlayer(const PulseServer &server, const QString &sink,
                       const std::vector<float> &samples, int rate, int latency_ms)
    : m_proc(std::make_unique<QProcess>())
{
    static int counter = 0;
    m_file = server.home() + QStringLiteral("/play-%1.raw").arg(++counter);
    QFile f(m_file);
    if (f.open(QIODevice::WriteOnly))
        f.write(reinterpret_cast<const char *>(samples.data()),
                qint64(samples.size() * sizeof(float)));
    f.close();
    m_proc->setProcessEnvironment(client_env(server.address(), server.home()));
    m_proc->setStandardInputFile(m_file);
    m_proc->start(QStringLiteral("pacat"),
                  {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                   QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(rate),
                   QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                   QStringLiteral("--latency-msec=%1").arg(latency_ms)});
    m_proc->waitForStarted(5000);
}

SinkPlayer::~SinkPlayer()
{
    if (m_proc->state() != QProcess::NotRunning) {
        m_proc->terminate();
        if (!m_proc->waitForFinished(2000))
            m_proc->kill();
        m_proc->waitForFinished(2000);
    }
    QFile::remove(m_file);
}

bool SinkPlayer::wait(int timeout_ms)
{
    return m_proc->waitForFinished(timeout_ms) && m_proc->exitCode() == 0;
}

// ---------------------------------------------------------------------------------------------

SourceRecorder::SourceRecorder(const PulseServer &server, const QString &source, int rate,
                               int latency_ms)
    : m_proc(std::make_unique<QProcess>())
{
    static int counter = 0;
    m_file = server.home() + QStringLiteral("/rec-%1.raw").arg(++counter);
    m_proc->setProcessEnvironment(client_env(server.address(), server.home()));
    m_proc->setStandardOutputFile(m_file);
    m_proc->start(QStringLiteral("parec"),
                  {QStringLiteral("--device=") + source, QStringLiteral("--format=float32le"),
                   QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=2"),
                   QStringLiteral("--raw"), QStringLiteral("--latency-msec=%1").arg(latency_ms)});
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
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float) / 2 * 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

std::size_t SourceRecorder::frames_now() const
{
    return std::size_t(QFileInfo(m_file).size()) / (2 * sizeof(float));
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
