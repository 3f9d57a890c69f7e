// velmora --headless as a venue box runs it: a real process with no display variables, against
// a private PulseAudio server, driven through its printed remote address.
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace test_support;

namespace {

// A free TCP port on loopback (closed again before the program takes it).
int free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One HTTP exchange with 127.0.0.1:port; the answer until the server closes.
QByteArray http(int port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

class HeadlessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_server.running())
            GTEST_SKIP() << "no PulseAudio: " << m_server.error().toStdString();
        m_server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        m_app_dir = m_config.filePath(QStringLiteral("Velmora"));
        QDir().mkpath(m_app_dir);
        QFile config(QDir(m_app_dir).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"loopback_id": "cable", "zones": [
            {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.5, "muted": false,
             "channel": "stereo"}]})");
        config.close();
        m_port = free_port();
    }

    void TearDown() override
    {
        if (m_terminal >= 0)
            ::close(m_terminal);
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    // terminal: standard output on a pseudo-terminal (as when an operator runs it by hand),
    // read through m_terminal; otherwise on a pipe (as under a service manager).
    void start(bool terminal = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APPDATA"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("PULSE_SERVER"), m_server.address());
        env.insert(QStringLiteral("VELMORA_REMOTE_PORT"), QString::number(m_port));
        env.insert(QStringLiteral("VELMORA_PROBE_ADDRESS"), QStringLiteral("127.0.0.1"));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        if (terminal) {
            m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(m_terminal, 0);
            ASSERT_EQ(::grantpt(m_terminal), 0);
            ASSERT_EQ(::unlockpt(m_terminal), 0);
            const std::string side = ::ptsname(m_terminal);
            m_proc.setChildProcessModifier([side] {
                const int fd = ::open(side.c_str(), O_RDWR | O_NOCTTY);
                ::dup2(fd, STDOUT_FILENO);
            });
        }
        m_proc.start(QStringLiteral(VELMORA_EXE), {QStringLiteral("--headless")});
        ASSERT_TRUE(m_proc.waitForStarted(5000));
    }

    // velmora with `args` in the same environment; its standard output.
    QByteArray run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(m_proc.processEnvironment());
        p.start(QStringLiteral(VELMORA_EXE), args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    // Reads what the program wrote to its terminal so far (without the terminal's CRs).
    void read_terminal()
    {
        char buffer[4096];
        pollfd p {m_terminal, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            const ssize_t got = ::read(m_terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_output += QByteArray(buffer, int(got)).replace("\r", "");
        }
    }

    // Waits until the output holds a line matching `pattern`; its match, or an empty one.
    QRegularExpressionMatch wait_for_line(const QString &pattern, int timeout_ms)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            m_output += m_proc.readAll();
            if (m_terminal >= 0)
                read_terminal();
            const QRegularExpressionMatch m = re.match(QString::fromUtf8(m_output));
            if (m.hasMatch())
                return m;
            m_proc.waitForReadyRead(200);
        }
        return {};
    }

    PulseServer m_server;
    QTemporaryDir m_config;
    QString m_app_dir;
    QProcess m_proc;
    QByteArray m_output;
    int m_port = 0;
    int m_terminal = -1;
};

TEST_F(HeadlessTest, WaitsForTheCableThenPlaysAndServesTheRemoteAndSavesAtSigterm)
{
    start();
    ASSERT_TRUE(wait_for_line(QStringLiteral("^\\[Startup\\] The virtual cable is missing"), 15000)
                    .hasMatch())
        << m_output.toStdString();
    // Said once, not at every look.
    QThread::msleep(6000);
    m_output += m_proc.readAll();
    EXPECT_EQ(m_output.count("virtual cable is missing"), 1) << m_output.toStdString();

    m_server.add_cable();
    // Standard output is not a terminal: the address without its key, and where to find it.
    const QRegularExpressionMatch address = wait_for_line(
        QStringLiteral("^\\[Remote\\] http://127\\.0\\.0\\.1:(\\d+) \\(its key is not printed "
                       "here: scan the QR image (\\S+) or run velmora --remote-address; the key "
                       "is kept in (\\S+); both files are readable by this user only\\)$"),
        15000);
    ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
    EXPECT_EQ(address.captured(1).toInt(), m_port);
    EXPECT_EQ(address.captured(3), QDir(m_app_dir).filePath(QStringLiteral("remote_key")));
    const QByteArray shown = run({QStringLiteral("--remote-address")}).trimmed();
    const QRegularExpressionMatch keyed
        = QRegularExpression(
              QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/\\?key=([A-Za-z0-9_-]{22})$"))
              .match(QString::fromLatin1(shown));
    ASSERT_TRUE(keyed.hasMatch()) << shown.toStdString();
    EXPECT_EQ(keyed.captured(1).toInt(), m_port);
    const QByteArray key = keyed.captured(2).toLatin1();
    EXPECT_EQ(m_output.count(key), 0) << "the key never reaches the log";

    // The QR code beside the configuration, for the user only, holds the same address.
    const QString qr = QDir(m_app_dir).filePath(QStringLiteral("remote-qr.png"));
    EXPECT_EQ(address.captured(2), qr);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(qr).constData(), &st), 0) << m_output.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), qr});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    EXPECT_EQ(zbar.readAllStandardOutput().trimmed(),
              QStringLiteral("http://127.0.0.1:%1/?key=").arg(m_port).toLatin1() + key);

    // The cable's tone reaches the zone (6 s: the zone's stream may still be opening on a
    // loaded machine; the upper quantile of the windows measures where it plays).
    SourceRecorder rec(m_server, QStringLiteral("bar.monitor"));
    ASSERT_TRUE(rec.started());
    SinkPlayer player(m_server, QStringLiteral("cable"), two_tone(6.0, 48000, 440, 1000, 0.4f));
    player.wait();
    const std::vector<float> left = channel_of(rec.stop(), 0);
    EXPECT_NEAR(window_amplitude(left, 48000, 440, 0.9), 0.4 * 0.5, 0.05);

    // The address works with its key only, and a volume set through it is saved at SIGTERM.
    const QByteArray zones
        = "GET /api/zones HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key + "\r\n\r\n";
    const QByteArray listed = http(m_port, zones);
    EXPECT_TRUE(listed.startsWith("HTTP/1.0 200 OK")) << listed.toStdString();
    EXPECT_TRUE(
        http(m_port, "GET /api/zones HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.0 403"));
    const QByteArray body = R"({"volume": 0.25})";
    const QByteArray post = "POST /api/zones/0/volume HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
    EXPECT_TRUE(http(m_port, post).startsWith("HTTP/1.0 200 OK"));
    QThread::msleep(600); // the next remote sync applies it

    ::kill(pid_t(m_proc.processId()), SIGTERM);
    ASSERT_TRUE(m_proc.waitForFinished(10000));
    EXPECT_EQ(m_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_proc.exitCode(), 0);
    QFile config(QDir(m_app_dir).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const auto doc = nlohmann::json::parse(config.readAll().toStdString());
    EXPECT_DOUBLE_EQ(doc["zones"][0]["volume"].get<double>(), 0.25);
    EXPECT_EQ(doc["zones"][0]["name"], "Bar");
}

TEST_F(HeadlessTest, OnATerminalTheAddressIsPrintedWithItsKey)
{
    m_server.add_cable();
    start(true);
    const QRegularExpressionMatch address = wait_for_line(
        QStringLiteral("^\\[Remote\\] http://127\\.0\\.0\\.1:(\\d+)/\\?key=([A-Za-z0-9_-]{22})$"),
        20000);
    ASSERT_TRUE(address.hasMatch()) << m_output.toStdString();
    EXPECT_EQ(address.captured(1).toInt(), m_port);
    EXPECT_EQ(run({QStringLiteral("--remote-address")}).trimmed(),
              address.captured(0).mid(9).toLatin1());
    ::kill(pid_t(m_proc.processId()), SIGTERM);
    ASSERT_TRUE(m_proc.waitForFinished(10000));
    EXPECT_EQ(m_proc.exitCode(), 0);
}

} // namespace
