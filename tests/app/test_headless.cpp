// velmora --headless as a venue box runs it: a real process with no display variables, against
// a private PulseAudio server, driven through its printed remote address.
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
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
        if (!_server.running())
            GTEST_SKIP() << "no PulseAudio: " << _server.error().toStdString();
        _server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        _app_dir = _config.filePath(QStringLiteral("Velmora"));
        QDir().mkpath(_app_dir);
        QFile config(QDir(_app_dir).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"loopback_id": "cable", "zones": [
            {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.5, "muted": false,
             "channel": "stereo"}]})");
        config.close();
        _port = free_port();
    }

    void TearDown() override
    {
        if (_terminal >= 0)
            ::close(_terminal);
        if (_proc.state() != QProcess::NotRunning) {
            _proc.kill();
            _proc.waitForFinished(5000);
        }
    }

    void write_config(const QByteArray &text)
    {
        QFile config(QDir(_app_dir).filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(text);
    }

    // terminal: standard output on a pseudo-terminal (as when an operator runs it by hand),
    // read through _terminal; otherwise on a pipe (as under a service manager).
    void start(bool terminal = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), _tz); // the schedule's local time
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "APPDATA"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _config.path());
        env.insert(QStringLiteral("PULSE_SERVER"), _server.address());
        env.insert(QStringLiteral("VELMORA_REMOTE_PORT"), QString::number(_port));
        env.insert(QStringLiteral("VELMORA_PROBE_ADDRESS"), QStringLiteral("127.0.0.1"));
        _proc.setProcessEnvironment(env);
        _proc.setProcessChannelMode(QProcess::MergedChannels);
        if (terminal) {
            _terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(_terminal, 0);
            ASSERT_EQ(::grantpt(_terminal), 0);
            ASSERT_EQ(::unlockpt(_terminal), 0);
            const std::string side = ::ptsname(_terminal);
            _proc.setChildProcessModifier([side] {
                const int fd = ::open(side.c_str(), O_RDWR | O_NOCTTY);
                ::dup2(fd, STDOUT_FILENO);
            });
        }
        _proc.start(QStringLiteral(VELMORA_EXE), {QStringLiteral("--headless")});
        ASSERT_TRUE(_proc.waitForStarted(5000));
    }

    // velmora with `args` in the same environment; its standard output.
    QByteArray run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(_proc.processEnvironment());
        p.start(QStringLiteral(VELMORA_EXE), args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    // Waits until the program has started `looks` more looks for the cable, or `timeout_ms`:
    // each look connects to the server anew, a burst of new clients in `pactl subscribe`
    // (looks are 5 s apart). Once a look has started, the one before it has ended.
    bool wait_looks(int looks, int timeout_ms)
    {
        QProcess events;
        events.setProcessEnvironment(_server.client_environment());
        events.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
        if (!events.waitForStarted(5000))
            return false;
        QElapsedTimer timer;
        timer.start();
        int seen = 0;
        qint64 last = -1000000;
        while (seen < looks && timer.elapsed() < timeout_ms) {
            events.waitForReadyRead(100);
            while (events.canReadLine()) {
                if (!events.readLine().contains("'new' on client"))
                    continue;
                if (timer.elapsed() - last > 1000)
                    ++seen;
                last = timer.elapsed();
            }
        }
        events.kill();
        events.waitForFinished(5000);
        return seen >= looks;
    }

    // Takes what the program has written until it has been quiet for a moment.
    void drain_output()
    {
        while (_proc.waitForReadyRead(300))
            _output += _proc.readAll();
        _output += _proc.readAll();
    }

    // Reads what the program wrote to its terminal so far (without the terminal's CRs).
    void read_terminal()
    {
        char buffer[4096];
        pollfd p {_terminal, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            const ssize_t got = ::read(_terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            _output += QByteArray(buffer, int(got)).replace("\r", "");
        }
    }

    // Waits until the output holds a line matching `pattern`; its match, or an empty one.
    QRegularExpressionMatch wait_for_line(const QString &pattern, int timeout_ms)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout_ms) {
            _output += _proc.readAll();
            if (_terminal >= 0)
                read_terminal();
            const QRegularExpressionMatch m = re.match(QString::fromUtf8(_output));
            if (m.hasMatch())
                return m;
            _proc.waitForReadyRead(200);
        }
        return {};
    }

    PulseServer _server;
    QTemporaryDir _config;
    QString _tz = QStringLiteral("UTC"); // the program's TZ (POSIX form)
    QString _app_dir;
    QProcess _proc;
    QByteArray _output;
    int _port = 0;
    int _terminal = -1;
};

TEST_F(HeadlessTest, WaitsForTheCableThenPlaysAndServesTheRemoteAndSavesAtSigterm)
{
    start();
    ASSERT_TRUE(wait_for_line(QStringLiteral("^\\[Startup\\] The virtual cable is missing"), 15000)
                    .hasMatch())
        << _output.toStdString();
    // Said once, not at every look: two looks more, the first of them over.
    EXPECT_TRUE(wait_looks(2, 30000)) << "the program looks again every 5 s";
    drain_output();
    EXPECT_EQ(_output.count("virtual cable is missing"), 1) << _output.toStdString();

    _server.add_cable();
    // Standard output is not a terminal: the address without its key, and where to find it.
    const QRegularExpressionMatch address = wait_for_line(
        QStringLiteral("^\\[Remote\\] http://127\\.0\\.0\\.1:(\\d+) \\(its key is not printed "
                       "here: scan the QR image (\\S+) or run velmora --remote-address; the key "
                       "is kept in (\\S+); both files are readable by this user only\\)$"),
        15000);
    ASSERT_TRUE(address.hasMatch()) << _output.toStdString();
    EXPECT_EQ(address.captured(1).toInt(), _port);
    EXPECT_EQ(address.captured(3), QDir(_app_dir).filePath(QStringLiteral("remote_key")));
    const QByteArray shown = run({QStringLiteral("--remote-address")}).trimmed();
    const QRegularExpressionMatch keyed
        = QRegularExpression(
              QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/\\?key=([A-Za-z0-9_-]{22})$"))
              .match(QString::fromLatin1(shown));
    ASSERT_TRUE(keyed.hasMatch()) << shown.toStdString();
    EXPECT_EQ(keyed.captured(1).toInt(), _port);
    const QByteArray key = keyed.captured(2).toLatin1();
    EXPECT_EQ(_output.count(key), 0) << "the key never reaches the log";

    // The QR code beside the configuration, for the user only, holds the same address.
    const QString qr = QDir(_app_dir).filePath(QStringLiteral("remote-qr.png"));
    EXPECT_EQ(address.captured(2), qr);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(qr).constData(), &st), 0) << _output.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), qr});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    EXPECT_EQ(zbar.readAllStandardOutput().trimmed(),
              QStringLiteral("http://127.0.0.1:%1/?key=").arg(_port).toLatin1() + key);

    // The cable's tone reaches the zone (6 s: the zone's stream may still be opening on a
    // loaded machine; the upper quantile of the windows measures where it plays).
    SourceRecorder rec(_server, QStringLiteral("bar.monitor"));
    ASSERT_TRUE(rec.started());
    SinkPlayer player(_server, QStringLiteral("cable"), two_tone(6.0, 48000, 440, 1000, 0.4f));
    player.wait();
    const std::vector<float> left = channel_of(rec.stop(), 0);
    EXPECT_NEAR(window_amplitude(left, 48000, 440, 0.9), 0.4 * 0.5, 0.05);

    // The address works with its key only, and a volume set through it is saved at SIGTERM.
    const QByteArray zones
        = "GET /api/zones HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key + "\r\n\r\n";
    const QByteArray listed = http(_port, zones);
    EXPECT_TRUE(listed.startsWith("HTTP/1.0 200 OK")) << listed.toStdString();
    EXPECT_TRUE(
        http(_port, "GET /api/zones HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.0 403"));
    const QByteArray body = R"({"volume": 0.25})";
    const QByteArray post = "POST /api/zones/0/volume HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
    EXPECT_TRUE(http(_port, post).startsWith("HTTP/1.0 200 OK"));
    // The next remote sync applies it; the zones' listing reads the zone itself.
    const auto volume_now = [&] {
        const QByteArray answer = http(_port, zones);
        const auto doc = nlohmann::json::parse(
            answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
        return doc.is_array() && !doc.empty() && doc[0].contains("volume")
            ? doc[0]["volume"].get<double>()
            : -1.0;
    };
    EXPECT_TRUE(wait_until([&] { return std::fabs(volume_now() - 0.25) < 1e-9; },
                           std::chrono::milliseconds(10000)));

    ::kill(pid_t(_proc.processId()), SIGTERM);
    ASSERT_TRUE(_proc.waitForFinished(10000));
    EXPECT_EQ(_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_proc.exitCode(), 0);
    QFile config(QDir(_app_dir).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const auto doc = nlohmann::json::parse(config.readAll().toStdString());
    EXPECT_DOUBLE_EQ(doc["zones"][0]["volume"].get<double>(), 0.25);
    EXPECT_EQ(doc["zones"][0]["name"], "Bar");
}

TEST_F(HeadlessTest, OnATerminalTheAddressIsPrintedWithItsKey)
{
    _server.add_cable();
    start(true);
    const QRegularExpressionMatch address = wait_for_line(
        QStringLiteral("^\\[Remote\\] http://127\\.0\\.0\\.1:(\\d+)/\\?key=([A-Za-z0-9_-]{22})$"),
        20000);
    ASSERT_TRUE(address.hasMatch()) << _output.toStdString();
    EXPECT_EQ(address.captured(1).toInt(), _port);
    EXPECT_EQ(run({QStringLiteral("--remote-address")}).trimmed(),
              address.captured(0).mid(9).toLatin1());
    ::kill(pid_t(_proc.processId()), SIGTERM);
    ASSERT_TRUE(_proc.waitForFinished(10000));
    EXPECT_EQ(_proc.exitCode(), 0);
}

TEST_F(HeadlessTest, RecallsTheSceneInForceAtStartAndAScheduledSceneAtItsMinute)
{
    // Day was due two minutes ago (the start-up catch-up recalls it); Night is due at a whole
    // minute of local time 12 s away, on the second: the program runs in a time zone whose
    // offset from UTC (0-59 s, a POSIX TZ) puts a minute's start there, instead of the test
    // waiting for the next whole minute of UTC (up to 68 s).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime minute = now.addSecs(12);
    minute.setTime(QTime(minute.time().hour(), minute.time().minute(), minute.time().second()));
    const int offset_s = (60 - minute.time().second()) % 60;
    _tz = QStringLiteral("VLM-00:00:%1").arg(offset_s, 2, 10, QLatin1Char('0'));
    const QString day_at = now.addSecs(offset_s - 120).toString(QStringLiteral("HH:mm"));
    const QString night_at = minute.addSecs(offset_s).toString(QStringLiteral("HH:mm"));
    write_config(QStringLiteral(R"({"loopback_id": "cable", "zones": [
        {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.5}],
      "scenes": [
        {"name": "Day", "zones": [{"idx": 0, "volume": 0.7, "max_volume": 1.0}]},
        {"name": "Night", "zones": [{"idx": 0, "volume": 0.2, "max_volume": 0.4}]}],
      "schedule": [
        {"days": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"], "time": "%1", "scene": "Day"},
        {"days": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"], "time": "%2", "scene": "Night"}]})")
                     .arg(day_at, night_at)
                     .toUtf8());
    _server.add_cable();
    start(true); // the address with its key is printed on a terminal only

    ASSERT_TRUE(
        wait_for_line(QStringLiteral("^\\[Schedule\\] %1 Day$").arg(day_at), 15000).hasMatch())
        << _output.toStdString();
    const QRegularExpressionMatch address = wait_for_line(
        QStringLiteral("^\\[Remote\\] http://127\\.0\\.0\\.1:\\d+/\\?key=([A-Za-z0-9_-]{22})$"),
        15000);
    ASSERT_TRUE(address.hasMatch()) << _output.toStdString();
    const QByteArray key = address.captured(1).toLatin1();
    const auto api = [&](const QByteArray &target) {
        const QByteArray answer = http(
            _port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key + "\r\n\r\n");
        return nlohmann::json::parse(answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString());
    };
    EXPECT_DOUBLE_EQ(api("/api/zones")[0]["volume"].get<double>(), 0.7);
    EXPECT_EQ(api("/api/scenes"), nlohmann::json::parse(R"({"scenes": [
        {"name": "Day", "in_force": true}, {"name": "Night", "in_force": false}]})"));

    const int wait_ms = int(QDateTime::currentDateTimeUtc().msecsTo(minute)) + 15000;
    ASSERT_TRUE(wait_for_line(QStringLiteral("^\\[Schedule\\] %1 Night$").arg(night_at), wait_ms)
                    .hasMatch())
        << _output.toStdString();
    const qint64 late_ms = minute.msecsTo(QDateTime::currentDateTimeUtc());
    std::printf("[  FIGURE  ] the scheduled recall's line arrived %lld ms after its minute\n",
                (long long)late_ms);
    EXPECT_GE(late_ms, 0) << "never before its minute";

    // Night is in force, and its limit holds against the phone.
    EXPECT_DOUBLE_EQ(api("/api/zones")[0]["volume"].get<double>(), 0.2);
    EXPECT_DOUBLE_EQ(api("/api/zones")[0]["max_volume"].get<double>(), 0.4);
    EXPECT_TRUE(api("/api/scenes")["scenes"][1]["in_force"].get<bool>());
    const QByteArray body = R"({"volume": 0.9})";
    const QByteArray post = "POST /api/zones/0/volume HTTP/1.1\r\nHost: x\r\nX-Velmora-Key: " + key
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    EXPECT_TRUE(http(_port, post).endsWith(R"({"ok":true,"volume":0.4})"));
}

} // namespace
