// Saving without an exit: a change of a stored setting reaches config.json about 2 s after the
// last change, once per burst, through the real main window against a private PulseAudio.
#include "app/config_autosave.h"
#include "app/config_file.h"
#include "app/main_window.h"
#include "audio/audio_engine.h"
#include "tests/support/pulse_server.h"
#include "ui/zone_card.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSlider>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include <signal.h>
#include <sys/stat.h>

using test_support::PulseServer;

namespace {

const QByteArray STORED = R"({"zones": [{"idx": 0, "name": "Bar", "device_id": "bar",
  "volume": 0.5}, {"idx": 1, "name": "Terrace", "volume": 0.4}]})";

class ConfigAutosaveTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new PulseServer;
        if (server->running()) {
            server->add_cable();
            server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server->running())
            GTEST_SKIP() << "no PulseAudio: " << server->error().toStdString();
        qputenv("APPDATA", appdata.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", appdata.filePath(QStringLiteral("xdg")).toUtf8());
        QFile file(path());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(STORED);
    }
    void TearDown() override
    {
        qunsetenv("APPDATA");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString path() const { return appdata.filePath(QStringLiteral("Velmora/config.json")); }
    // Every save replaces the file (a new inode), so the inode tells one save from the next.
    ino_t inode() const
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path()).constData(), &info) == 0 ? info.st_ino : 0;
    }
    nlohmann::json saved() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return ConfigFile::parse(file.readAll()).value_or(nlohmann::json());
    }

    static inline PulseServer *server = nullptr;
    QTemporaryDir appdata;
};

std::string read_line(QProcess &process)
{
    while (!process.canReadLine())
        if (!process.waitForReadyRead(20000))
            return {};
    return process.readLine().trimmed().toStdString();
}

// A remote control request as the phone page sends it.
bool post(int port, const QByteArray &target, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("POST " + target
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                   "application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    return answer.startsWith("HTTP/1.0 200");
}

} // namespace

// A change on a zone card and one through the remote control, then SIGKILL 3 s later: both are
// in config.json, and what the window loaded survives.
TEST_F(ConfigAutosaveTest, ChangesSurviveAKillThreeSecondsLater)
{
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(VELMORA_AUTOSAVE_HOST), {});
    ASSERT_TRUE(host.waitForStarted(5000));
    const std::string port_line = read_line(host);
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    const int port = std::stoi(port_line.substr(5));
    ASSERT_GT(port, 0);
    ASSERT_EQ(read_line(host), "ready");
    const ino_t loaded = inode();

    host.write("card 0 33\n");
    ASSERT_EQ(read_line(host), "done");
    ASSERT_TRUE(post(port, "/api/zones/1/volume", R"({"volume": 0.61})"));
    QTest::qWait(3000);
    ::kill(pid_t(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished(10000));

    EXPECT_NE(inode(), loaded);
    const nlohmann::json doc = saved();
    ASSERT_TRUE(doc.is_object()) << "config.json unreadable after the kill";
    EXPECT_EQ(doc["zones"][0]["volume"], 0.33);
    EXPECT_EQ(doc["zones"][1]["volume"], 0.61);
    EXPECT_EQ(doc["zones"][0]["name"], "Bar");
    EXPECT_EQ(doc["zones"][0]["device_id"], "bar");
}

// Nothing is written while nothing changes; a drag of 50 slider steps is written once, with its
// last value.
TEST_F(ConfigAutosaveTest, ADragIsSavedOnceAndNothingChangedSavesNothing)
{
    MainWindow w;
    w.show();
    const ino_t loaded = inode();
    const auto wait_counting = [&](int ms, std::set<ino_t> &seen) {
        for (int waited = 0; waited < ms; waited += 20) {
            QTest::qWait(20);
            seen.insert(inode());
        }
    };
    std::set<ino_t> seen;
    wait_counting(ConfigAutosave::QUIET_MS + 1000, seen);
    EXPECT_EQ(seen, std::set<ino_t> {loaded}) << "saved without a change";

    QSlider *slider = w.zone_cards[0]->vol_slider;
    for (int step = 1; step <= 50; ++step) {
        slider->setValue(50 + step / 2 * (step % 2 ? 1 : -1)); // back and forth
        wait_counting(20, seen);
    }
    slider->setValue(72);
    wait_counting(ConfigAutosave::QUIET_MS + 1500, seen);
    seen.erase(loaded);
    EXPECT_EQ(seen.size(), 1u) << "one write for the whole drag";
    EXPECT_EQ(saved()["zones"][0]["volume"], 0.72);
    w.engine->stop();
}
