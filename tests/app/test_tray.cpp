#include "app/tray_controller.h"
#include "platform/autostart.h"
#include "ui/resources.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Each test gets its own $XDG_CONFIG_HOME, so the autostart entry is a temporary file.
class TrayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        _saved = qgetenv("XDG_CONFIG_HOME");
        _had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", _dir.path().toLocal8Bit());
        window.resize(400, 300);
        window.show();
    }
    void TearDown() override
    {
        if (_had)
            qputenv("XDG_CONFIG_HOME", _saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir _dir;
    QByteArray _saved;
    bool _had = false;
    // A fixture member, while each controller is a local of the test body: the controller is
    // destroyed before the widget it points to.
    QWidget window;
};

// Flattens the menu into one list with "---" for separators, so a single comparison checks texts,
// order and grouping.
QStringList entry_texts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

} // namespace

TEST_F(TrayTest, IconAndMenuAsBuilt)
{
    TrayController tray(&window);
    EXPECT_EQ(tray._tray->parent(), &window);
    EXPECT_EQ(tray._tray->toolTip(), QStringLiteral("Velmora"));
    EXPECT_EQ(tray._tray->contextMenu(), tray.menu);
    EXPECT_EQ(entry_texts(tray.menu),
              (QStringList {QStringLiteral("\U0001F3B5  Open Velmora"), QStringLiteral("---"),
                            QStringLiteral("\U0001F680  Launch at startup"), QStringLiteral("---"),
                            QStringLiteral("\u2716  Exit")}));
    for (QAction *action : {tray.open_act, tray._autostart_act, tray.exit_act})
        EXPECT_EQ(action->parent(), &window);
    EXPECT_TRUE(tray._autostart_act->isCheckable());
    EXPECT_FALSE(tray._autostart_act->isChecked()); // no entry yet
    EXPECT_EQ(tray.menu->styleSheet(),
              QStringLiteral("QMenu { background: #1a1a2e; color: #dde1f0; border: 1px solid "
                             "#2a2a48; border-radius: 8px; padding: 4px 0; }"
                             "QMenu::item { padding: 8px 20px; font-size: 13px; }"
                             "QMenu::item:selected { background: #8b5cf6; color: white; }"
                             "QMenu::separator { height: 1px; background: #1e1e38; "
                             "margin: 4px 10px; }"));
}

TEST_F(TrayTest, IconFromTheLogosFolderElseTheWindowIcon)
{
    QTemporaryDir resources_dir;
    // Must precede the controllers, which pick their icon while being built; that is also why each
    // state below gets a new controller.
    resources::detail::set_resource_dir(resources_dir.path());
    {
        TrayController tray(&window); // no Icon.png, no window icon
        EXPECT_TRUE(tray._tray->icon().isNull());
    }
    // QImage::save does not create missing folders, so the folder has to exist first.
    ASSERT_TRUE(QDir(resources_dir.path()).mkpath(QStringLiteral("Logos")));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    ASSERT_TRUE(image.save(resources_dir.filePath(QStringLiteral("Logos/Icon.png"))));
    {
        TrayController tray(&window);
        EXPECT_FALSE(tray._tray->icon().isNull());
    }
    // The override outlasts this test, but the temporary folder does not, so it must not stay
    // pointed there.
    resources::detail::set_resource_dir(QString());
}

TEST_F(TrayTest, LaunchAtStartupWritesAndRemovesTheEntry)
{
    TrayController tray(&window);
    const QString entry = autostart::entry_path();
    // trigger() flips a checkable action and emits triggered, as a click in the menu does.
    tray._autostart_act->trigger(); // the user checks it
    EXPECT_TRUE(tray._autostart_act->isChecked());
    ASSERT_TRUE(QFile::exists(entry));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The newlines on both sides pin the whole line, so extra arguments would fail; the quotes
    // keep a path with spaces in one piece.
    EXPECT_TRUE(file.readAll().contains(
        "\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    file.close();

    // A new menu (the next run) shows the entry as on.
    {
        QWidget other;
        TrayController again(&other);
        EXPECT_TRUE(again._autostart_act->isChecked());
    }

    tray._autostart_act->trigger(); // unchecked
    EXPECT_FALSE(QFile::exists(entry));
    // Sets up a checked action without an entry. Should the change of the check mark write a file,
    // the remove on the next line takes it away again.
    tray._autostart_act->setChecked(true);
    QFile::remove(entry); // removed behind the program's back
    tray._autostart_act->trigger(); // unchecking a missing entry is silent
    EXPECT_FALSE(tray._autostart_act->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(TrayTest, CloseHidesAndShowsTheBalloonOncePerRun)
{
    // The caller owns this flag and passes it by reference. The first successful hide clears it,
    // so the second close gives Hidden without a balloon, even though the controller is the same.
    bool first_hide = true;
    {
        TrayController tray(&window);
        tray.tray_available = [] { return true; };
        EXPECT_EQ(tray.close_to_tray(first_hide), TrayController::CloseResult::HiddenWithBalloon);
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(first_hide);
        window.show();
        EXPECT_EQ(tray.close_to_tray(first_hide), TrayController::CloseResult::Hidden);
        EXPECT_FALSE(window.isVisible());
    }
    // A new run starts with the flag set again.
    window.show();
    // The second controller alone would not bring the balloon back; the flag decides, so it is set
    // again.
    first_hide = true;
    TrayController tray(&window);
    tray.tray_available = [] { return true; };
    EXPECT_EQ(tray.close_to_tray(first_hide), TrayController::CloseResult::HiddenWithBalloon);
}

// With no tray a hidden window could not be reached again, so it must stay visible. The flag stays
// true as well, keeping the balloon for a later close that does hide.
TEST_F(TrayTest, WithoutATrayClosingHidesNothing)
{
    TrayController tray(&window);
    tray.tray_available = [] { return false; };
    bool first_hide = true;
    EXPECT_EQ(tray.close_to_tray(first_hide), TrayController::CloseResult::NoTray);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(first_hide);
}

// A click (Trigger, all that StatusNotifierItem trays report) and a double-click both restore
// a hidden or minimised window; the context menu and a middle click do not.
TEST_F(TrayTest, ClickAndDoubleClickRestore)
{
    TrayController tray(&window);
    QSignalSpy restored(&tray, &TrayController::restore_requested);

    window.hide();
    emit tray._tray->activated(QSystemTrayIcon::Context);
    emit tray._tray->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(restored.count(), 0);

    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        window.hide();
        emit tray._tray->activated(reason);
        EXPECT_TRUE(window.isVisible()) << reason;

        window.showMinimized();
        emit tray._tray->activated(reason);
        EXPECT_TRUE(window.isVisible()) << reason;
        // Qt counts a minimised window as visible, so isVisible() alone would pass without any
        // restore; the window state has to be checked too.
        EXPECT_FALSE(window.windowState() & Qt::WindowMinimized) << reason;
    }
    // Two click reasons times two starting states, hidden and minimised, give 4; the menu's open
    // action below makes it 5.
    EXPECT_EQ(restored.count(), 4);

    window.hide();
    tray.open_act->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(restored.count(), 5);
}

TEST_F(TrayTest, ExitAsksToQuit)
{
    TrayController tray(&window);
    QSignalSpy quit(&tray, &TrayController::quit_requested);
    tray.exit_act->trigger();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(window.isVisible()); // the window's quit path does the rest
}
