// The main window with its configuration file, tray and exit paths, against a private
// PulseAudio server: a stored configuration loads into the zones, the capture and the AUX
// routes; closing hides in the tray or, without a tray, exits; every exit (the tray's, a window
// close without a tray, SIGTERM) saves the current state and ends the event loop; changes are
// saved about 2 s after they stop, also when the program is killed afterwards.
#include "app/main_window.h"

#include "app/config/config_autosave.h"
#include "app/config/config_file.h"
#include "app/tray_controller.h"
#include "audio/engine/audio_engine.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signals.h"
#include "ui/mic_bar.h"
#include "ui/mic_row.h"
#include "ui/resources.h"
#include "ui/zone_card.h"
#include "ui/zone_settings_popup.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <set>

#include <signal.h>
#include <sys/stat.h>

using test_support::PulseServer;

namespace {

const QByteArray STORED = R"({
  "loopback_id": "cable",
  "zones": [
    {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.57, "channel": "stereo"},
    {"idx": 1, "name": "Terrace", "device_id": "terrace", "channel": "left", "eq_bass": -3},
    {"idx": 2, "name": "Copy", "device_id": "bar", "channel": "stereo"}
  ],
  "mics": [{"idx": 0, "device_id": "mic1", "volume": 0.5, "active_zones": [0, 3]}]
})";

class MainWindowConfigTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new PulseServer;
        if (!server->running())
            return;
        server->add_cable();
        server->add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
        server->add_null_sink(QStringLiteral("terrace"), QStringLiteral("Terrace"));
        server->add_null_sink(QStringLiteral("hall"), QStringLiteral("Main Hall"));
        // A microphone the test plays into: the monitor of a sink, remapped as a source.
        server->add_null_sink(QStringLiteral("stage_feed"), QStringLiteral("Stage Feed"));
        server->load_module(
            QStringLiteral("module-remap-source"),
            {QStringLiteral("master=stage_feed.monitor"), QStringLiteral("source_name=stage")});
        server->add_sine_source(QStringLiteral("mic1"), QStringLiteral("Stage Mic"), 440);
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
        qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
        QDir().mkpath(appdata.filePath(QStringLiteral("Velmora")));
    }
    void TearDown() override
    {
        qunsetenv("APPDATA");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString config_path() const { return appdata.filePath(QStringLiteral("Velmora/config.json")); }

    void write_config(const QByteArray &json)
    {
        QFile f(config_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    std::optional<nlohmann::json> saved() const
    {
        QFile f(config_path());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return ConfigFile::parse(f.readAll());
    }

    // Runs the real event loop, does `action` in it, and returns the loop's exit code: 0 when
    // the action ended the loop through the quit path, 99 when it did not within 10 s.
    static int run_loop_with(const std::function<void()> &action)
    {
        QTimer::singleShot(0, action);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        return QCoreApplication::exec();
    }

    static inline PulseServer *server = nullptr;
    QTemporaryDir appdata;
    QTemporaryDir xdg;
};

} // namespace

TEST_F(MainWindowConfigTest, StoredConfigurationLoadsIntoEngineAndControls)
{
    write_config(STORED);
    testing::internal::CaptureStdout();
    MainWindow w;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Config] Zone 2: duplicate device+channel cleared.\n"), std::string::npos)
        << out;

    AudioEngine &e = *w.engine;
    EXPECT_EQ(e.loopback_id(), QStringLiteral("cable"));
    EXPECT_EQ(e.zone(0).name(), QStringLiteral("Bar"));
    EXPECT_EQ(e.zone(0).device_id(), QStringLiteral("bar"));
    EXPECT_EQ(e.zone(0).volume.load(), 0.57f);
    EXPECT_EQ(e.zone(1).channel(), QStringLiteral("left"));
    EXPECT_EQ(e.zone(1).eq_bass.load(), -3.0f);
    EXPECT_EQ(e.zone(2).device_id(), QString());
    EXPECT_EQ(e.zone(3).name(), QStringLiteral("Zone 4"));
    EXPECT_EQ(e.zone(0).state(), ZonePlayer::State::Playing); // the engine started it

    // The AUX input and its routes came back after the start; zone 4 has no device, so its
    // route is kept without playing anywhere.
    EXPECT_EQ(e.mic(0).device_id(), QStringLiteral("mic1"));
    EXPECT_EQ(e.mic(0).volume.load(), 0.5f);
    EXPECT_EQ(e.mic(0).active_zones(), (std::set<int> {0, 3}));
    EXPECT_EQ(e.mic(0).output_zones(), (std::vector<int> {0}));
    if (w.mic_bar) {
        EXPECT_TRUE(w.mic_bar->rows[0]->zone_btns[0]->isChecked());
        EXPECT_TRUE(w.mic_bar->rows[0]->zone_btns[3]->isChecked());
    }
    // The capture selector shows the stored source.
    EXPECT_EQ(w.src_combo->currentData().toString(), QStringLiteral("cable"));
    e.stop();
}

TEST_F(MainWindowConfigTest, ClosingHidesInTheTrayAndSavesNothing)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(w._tray_ctl);
    w._tray_ctl->tray_available = [] { return true; };
    EXPECT_TRUE(w._tray_first_hide);
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w._tray_first_hide); // the balloon was shown
    EXPECT_TRUE(w.engine->running());
    EXPECT_FALSE(QFile::exists(config_path()));

    TrayController::_restore_window(&w); // the tray's "Show"
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFile::exists(config_path()));
    w.engine->stop();
}

TEST_F(MainWindowConfigTest, TrayExitSavesStopsAndQuits)
{
    write_config(STORED);
    testing::internal::CaptureStdout();
    MainWindow w;
    testing::internal::GetCapturedStdout();
    w.show();
    w.engine->zone(3).set_name(QStringLiteral("Caf\u00e9"));
    const int code = run_loop_with([&] { w._tray_ctl->exit_act->trigger(); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(w._tray->isVisible());
    EXPECT_FALSE(w.engine->running());

    const auto doc = saved();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->at("zones").size(), 4u);
    ASSERT_EQ(doc->at("mics").size(), 2u);
    EXPECT_EQ(doc->at("loopback_id"), "cable");
    EXPECT_EQ(doc->at("zones").at(0).at("volume"), 0.57);
    EXPECT_TRUE(doc->at("zones").at(2).at("device_id").is_null());
    EXPECT_EQ(doc->at("zones").at(3).at("name"), "Caf\xc3\xa9");
    EXPECT_EQ(doc->at("mics").at(0).at("active_zones"), nlohmann::json({0, 3}));
}

TEST_F(MainWindowConfigTest, ClosingWithoutATrayExitsThroughTheQuitPath)
{
    MainWindow w;
    w.show();
    w._tray_ctl->tray_available = [] { return false; };
    w.engine->zone(1).volume = 0.25f;
    const int code = run_loop_with([&] { w.close(); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(w.engine->running());
    const auto doc = saved();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("zones").at(1).at("volume"), 0.25);
}

TEST_F(MainWindowConfigTest, TerminationSignalSavesAndQuits)
{
    MainWindow w;
    w.show();
    w.engine->zone(2).set_name(QStringLiteral("After SIGTERM"));
    const int code = run_loop_with([] { std::raise(SIGTERM); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(w.engine->running());
    const auto doc = saved();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("zones").at(2).at("name"), "After SIGTERM");
}

// A route to a zone without a device survives a save and a load, and the microphone plays in
// that zone as soon as the zone gets a device in its settings popup.
TEST_F(MainWindowConfigTest, RouteToADevicelessZoneIsKeptAndPlaysOnceItHasADevice)
{
    write_config(R"({"zones": [{"idx": 0, "name": "Bar", "device_id": "bar"}],
                     "mics": [{"idx": 0, "device_id": "stage", "volume": 0.5,
                               "active_zones": [0, 3]}]})");
    testing::internal::CaptureStdout();
    {
        MainWindow first;
        first._save_config();
        first.engine->stop();
    }
    const auto doc = saved();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->at("mics").at(0).at("active_zones"), nlohmann::json({0, 3}));

    MainWindow w;
    testing::internal::GetCapturedStdout();
    AudioEngine &e = *w.engine;
    ASSERT_EQ(e.zone(3).device_id(), QString());
    EXPECT_EQ(e.mic(0).active_zones(), (std::set<int> {0, 3}));
    EXPECT_TRUE(w.mic_bar->rows[0]->zone_btns[3]->isChecked());
    EXPECT_NE(
        w.mic_bar->rows[0]->zone_btns[3]->toolTip().indexOf(QStringLiteral("once it has one")), -1);

    w.zone_cards[3]->_toggle_popup();
    ZoneSettingsPopup *popup = w.zone_cards[3]->_popup;
    ASSERT_TRUE(popup);
    const int hall = popup->dev_combo->findData(QStringLiteral("hall"));
    ASSERT_GT(hall, 0);
    popup->dev_combo->setCurrentIndex(hall);
    EXPECT_EQ(e.zone(3).device_id(), QStringLiteral("hall"));
    EXPECT_EQ(e.mic(0).output_zones(), (std::vector<int> {0, 3}));

    // The route's output player opens the device on its own thread; record once it plays.
    const ZonePlayer *route = e.mic(0).output(3);
    ASSERT_TRUE(route);
    QTRY_VERIFY_WITH_TIMEOUT(route->state() == ZonePlayer::State::Playing, 10000);
    test_support::SourceRecorder recorder(*server, QStringLiteral("hall.monitor"));
    ASSERT_TRUE(recorder.started());
    test_support::SinkPlayer voice(*server, QStringLiteral("stage_feed"),
                                   test_support::two_tone(3.0, 48000, 440.0, 440.0, 0.5f));
    EXPECT_TRUE(voice.wait());
    EXPECT_TRUE(test_support::wait_played_out({&recorder}));
    const std::vector<float> heard = recorder.stop();
    // The 440 Hz microphone at AUX volume 0.5 through the output player's 0.8: about 0.2; the
    // bound leaves room for blocks a loaded machine drops.
    const double level
        = test_support::window_amplitude(test_support::channel_of(heard, 0), 48000, 440.0, 0.9);
    EXPECT_GT(level, 0.08) << level;
    popup->close();
    e.stop();
}

namespace {

// Every save replaces config.json (a new inode), so the inode tells one save from the next.
ino_t inode_of(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The host's next answer line; its diagnostic lines ("[Config] ...") are passed over.
std::string read_line(QProcess &process)
{
    for (;;) {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(20000))
                return {};
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith('['))
            return line.toStdString();
    }
}

// A remote control request as the phone page sends it.
bool post(int port, const QByteArray &target, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return false;
    socket.write("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 + "application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer.startsWith("HTTP/1.0 200");
}

} // namespace

// Saving without an exit: a change on a zone card and one through the remote control, then
// SIGKILL once they are saved: both are in config.json, and what the window loaded survives.
TEST_F(MainWindowConfigTest, ChangesSurviveAKillOnceSaved)
{
    write_config(STORED);
    QProcess host; // the main window in a process of its own (autosave_host.cpp)
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(VELMORA_AUTOSAVE_HOST), {});
    ASSERT_TRUE(host.waitForStarted(5000));
    const auto end_host = qScopeGuard([&] { // only a failed step leaves it running
        if (host.state() != QProcess::NotRunning && host.processId() > 0) {
            ::kill(pid_t(host.processId()), SIGKILL);
            host.waitForFinished(10000);
        }
    });
    const std::string port_line = read_line(host);
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    const int port = std::stoi(port_line.substr(5));
    ASSERT_GT(port, 0);
    ASSERT_EQ(read_line(host), "ready");
    const ino_t loaded = inode_of(config_path());

    host.write("card 0 33\n");
    ASSERT_EQ(read_line(host), "done");
    ASSERT_TRUE(post(port, "/api/zones/1/volume", R"({"volume": 0.61})"));
    // Killed once a save holds both (the autosave writes about 2 s after the last change).
    QElapsedTimer clock;
    clock.start();
    const auto both_saved = [&] {
        const auto doc = inode_of(config_path()) != loaded ? saved() : std::nullopt;
        return doc && doc->at("zones").at(0).at("volume") == 0.33
            && doc->at("zones").at(1).at("volume") == 0.61;
    };
    QTRY_VERIFY_WITH_TIMEOUT(both_saved(), 15000);
    std::printf("[  FIGURE  ] both changes saved %lld ms after the second\n",
                static_cast<long long>(clock.elapsed()));
    ::kill(pid_t(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitStatus(), QProcess::CrashExit);

    EXPECT_NE(inode_of(config_path()), loaded);
    const auto doc = saved();
    ASSERT_TRUE(doc) << "config.json unreadable after the kill";
    EXPECT_EQ(doc->at("zones").at(0).at("volume"), 0.33);
    EXPECT_EQ(doc->at("zones").at(1).at("volume"), 0.61);
    EXPECT_EQ(doc->at("zones").at(0).at("name"), "Bar");
    EXPECT_EQ(doc->at("zones").at(1).at("device_id"), "terrace");
}

// Nothing is written while nothing changes; a drag of 50 slider steps is written once, with its
// last value.
TEST_F(MainWindowConfigTest, ADragIsSavedOnceAndNothingChangedSavesNothing)
{
    write_config(STORED);
    testing::internal::CaptureStdout();
    MainWindow w;
    testing::internal::GetCapturedStdout();
    w.show();
    const ino_t loaded = inode_of(config_path());
    std::set<ino_t> seen;
    const auto wait_counting = [&](int ms) {
        for (int waited = 0; waited < ms; waited += 20) {
            QTest::qWait(20);
            seen.insert(inode_of(config_path()));
        }
    };
    wait_counting(ConfigAutosave::QUIET_MS + 1000);
    EXPECT_EQ(seen, std::set<ino_t> {loaded}) << "saved without a change";

    QSlider *slider = w.zone_cards[0]->vol_slider;
    for (int step = 1; step <= 50; ++step) {
        slider->setValue(50 + step / 2 * (step % 2 ? 1 : -1)); // back and forth
        wait_counting(20);
    }
    slider->setValue(72);
    wait_counting(ConfigAutosave::QUIET_MS + 1500);
    seen.erase(loaded);
    EXPECT_EQ(seen.size(), 1u) << "one write for the whole drag";
    EXPECT_EQ(saved()->at("zones").at(0).at("volume"), 0.72);
    w.engine->stop();
}
