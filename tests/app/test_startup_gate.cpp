// The whole start-up (velmora_main) in this process against a private PulseAudio server: with
// the cable the main window opens (or the guide first), without it the gate's box shows and the
// program ends with 0 and no other window. Each test drives the application from inside through
// a routine that runs when start-up creates the QApplication.
#include "app/main_window.h"
#include "app/sound_server_gate.h"
#include "app/startup.h"
#include "platform/setup_flag.h"
#include "tests/support/pulse_server.h"
#include "ui/resources.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using test_support::PulseServer;

namespace {

// Runs `probe` every 50 ms on the GUI thread of the application start-up creates, until it
// returns true; gives up (quitting with 99) after 20 s.
std::function<bool()> g_probe;

void start_probe()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started] {
        if (g_probe && g_probe()) {
            timer->stop();
            return;
        }
        if (started->elapsed() > 20000) {
            timer->stop();
            ADD_FAILURE() << "start-up never reached the expected state";
            QCoreApplication::exit(99);
        }
    });
    timer->start(50);
}

class StartupGate : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.running())
            GTEST_SKIP() << "no PulseAudio: " << server.error().toStdString();
        // A folder that does not exist yet: start-up creates it with its parents.
        qputenv("APPDATA", dir.filePath(QStringLiteral("roaming/user")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qAddPreRoutine(start_probe);
        resources::detail::set_resource_dir(QStringLiteral(VELMORA_BIN_DIR));
    }

    static int run_velmora()
    {
        static char name[] = "velmora";
        static char *argv[] = {name, nullptr};
        static int argc = 1;
        return velmora_main(argc, argv);
    }

    static QWidget *top_level(const char *class_name)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits(class_name) && w->isVisible())
                return w;
        return nullptr;
    }

    PulseServer server;
    QTemporaryDir dir;
};

TEST_F(StartupGate, WithTheCableTheMainWindowOpens)
{
    server.add_cable();
    ASSERT_TRUE(setup_flag::mark_done());
    bool had_box = false;
    g_probe = [&] {
        had_box = had_box || QApplication::activeModalWidget();
        auto *w = qobject_cast<MainWindow *>(top_level("MainWindow"));
        if (!w)
            return false;
        EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Velmora"));
        EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral("2.0"));
        EXPECT_TRUE(qApp->styleSheet().startsWith(QStringLiteral("* { font-family:")));
        EXPECT_FALSE(QApplication::windowIcon().isNull()) << "Logos/Icon.png beside velmora";
        EXPECT_GE(w->src_combo->count(), 2);
        QCoreApplication::exit(7);
        return true;
    };
    EXPECT_EQ(run_velmora(), 7); // the event loop's result
    EXPECT_FALSE(had_box);
}

TEST_F(StartupGate, FirstStartShowsTheGuideBeforeTheMainWindow)
{
    server.add_cable();
    g_probe = [&] {
        if (!top_level("UserGuide"))
            return false;
        EXPECT_EQ(top_level("MainWindow"), nullptr);
        QCoreApplication::exit(8);
        return true;
    };
    EXPECT_EQ(run_velmora(), 8);
}

TEST_F(StartupGate, WithoutTheCableTheBoxEndsTheProgramWithZero)
{
    server.add_null_sink(QStringLiteral("bar"), QStringLiteral("Bar Speakers"));
    QString title;
    QStringList buttons;
    bool other_window = false;
    g_probe = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return false;
        title = box->windowTitle();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        for (QWidget *w : QApplication::topLevelWidgets())
            other_window = other_window || (w != box && w->isVisible());
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click()
                                     : box->buttons().constFirst()->click();
        return true;
    };
    EXPECT_EQ(run_velmora(), 0);
    EXPECT_EQ(title, QStringLiteral("Velmora — Audio Driver Required"));
    // Nothing lies in "VBCable" beside this test program: the download box with its "OK".
    EXPECT_EQ(buttons, QStringList {QStringLiteral("OK")});
    EXPECT_FALSE(other_window);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("roaming/user/Velmora"))).isDir());
}

// No sound server: the sound-server box comes first (not the cable's), names the server and the
// start command, and its "Retry" goes on to the main window once the server answers.
TEST_F(StartupGate, WithoutASoundServerTheBoxOffersRetry)
{
    server.add_cable();
    ASSERT_TRUE(setup_flag::mark_done());
    const QByteArray real = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("nothing/native")).toUtf8());
    QStringList titles;
    QString text;
    int boxes = 0;
    g_probe = [&] {
        if (auto *w = qobject_cast<MainWindow *>(top_level("MainWindow"))) {
            EXPECT_GE(w->src_combo->count(), 2);
            QCoreApplication::exit(9);
            return true;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->property("seen").toBool())
            return false;
        box->setProperty("seen", true);
        titles << box->windowTitle();
        text = box->text();
        QAbstractButton *retry = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QStringLiteral("Retry"))
                retry = b;
        if (!retry) {
            box->buttons().constFirst()->click();
            return false;
        }
        // The first Retry finds no server yet and shows the box again; the second finds it.
        if (++boxes == 2)
            qputenv("PULSE_SERVER", real);
        retry->click();
        return false;
    };
    EXPECT_EQ(run_velmora(), 9);
    EXPECT_EQ(titles, QStringList(2, QStringLiteral("Velmora — Sound Server Not Running")));
    EXPECT_TRUE(text.contains(QStringLiteral("The sound server cannot be reached")));
    EXPECT_TRUE(text.contains(QStringLiteral("PipeWire with its PulseAudio service")));
    EXPECT_TRUE(text.contains(sound_server_gate::start_command().toHtmlEscaped()));
    EXPECT_TRUE(text.contains(QStringLiteral("nothing/native"))); // the PULSE_SERVER in use
}

// Exit on that box ends the program with 0, before any cable check or window.
TEST_F(StartupGate, WithoutASoundServerExitEndsWithZero)
{
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("nothing/native")).toUtf8());
    QString title;
    g_probe = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return false;
        title = box->windowTitle();
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QStringLiteral("Exit"))
                b->click();
        return true;
    };
    EXPECT_EQ(run_velmora(), 0);
    EXPECT_EQ(title, QStringLiteral("Velmora — Sound Server Not Running"));
}

} // namespace
