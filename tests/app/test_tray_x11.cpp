// The tray icon on a real X display with a real system tray (Xvfb and trayer, started by
// run_with_tray.sh): the icon is embedded, closing the window hides it and shows the balloon,
// a click or a double-click on the embedded icon brings the window back, and its menu's "Exit" asks
// to quit.
#include "app/tray_controller.h"
#include "ui/resources.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Processes events until `done` holds or `ms` pass.
template<typename Pred> bool wait_until(Pred done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The shown top-level widget of a Qt-internal class (the embedded icon, the balloon).
QWidget *shown_top_level(const char *class_name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), class_name) == 0)
            return widget;
    return nullptr;
}

} // namespace

TEST(TrayOnX11, EmbeddedIconBalloonDoubleClickAndMenu)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no system tray on the display";
    resources::detail::set_resource_dir(QStringLiteral(VELMORA_BIN_DIR));

    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TrayController tray(&window);
    EXPECT_FALSE(tray._tray->icon().isNull());
    ASSERT_TRUE(tray._tray->isVisible());
    // The tray embeds the icon: it gets a place on the screen.
    ASSERT_TRUE(wait_until([&] { return tray._tray->geometry().isValid(); }))
        << "the icon was not embedded";
    EXPECT_EQ(tray._tray->contextMenu(), tray.menu);
    ASSERT_TRUE(QSystemTrayIcon::supportsMessages());

    // Closing hides the window in the tray and shows the balloon with its texts.
    bool first_hide = true;
    EXPECT_EQ(tray.close_to_tray(first_hide), TrayController::CloseResult::HiddenWithBalloon);
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(wait_until([] { return shown_top_level("QBalloonTip") != nullptr; }))
        << "no balloon";
    const QString balloon_text = [] {
        QStringList texts;
        for (QLabel *label : shown_top_level("QBalloonTip")->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    }();
    EXPECT_TRUE(balloon_text.contains(TrayController::BALLOON_TITLE)) << balloon_text.toStdString();
    EXPECT_TRUE(balloon_text.contains(QStringLiteral("Still running in the background.")))
        << balloon_text.toStdString();

    // A double-click on the embedded icon restores the window, and so does a single click.
    QWidget *icon = shown_top_level("QSystemTrayIconSys");
    ASSERT_NE(icon, nullptr);
    QSignalSpy restored(&tray, &TrayController::restore_requested);
    QTest::mouseDClick(icon, Qt::LeftButton, {}, icon->rect().center());
    ASSERT_TRUE(wait_until([&] { return window.isVisible(); })) << "not restored";
    EXPECT_GE(restored.count(), 1);
    window.hide();
    QTest::mouseClick(icon, Qt::LeftButton, {}, icon->rect().center());
    ASSERT_TRUE(wait_until([&] { return window.isVisible(); })) << "a click did not restore";

    // A right-click opens the menu; its "Exit" asks to quit.
    QSignalSpy quit(&tray, &TrayController::quit_requested);
    QTest::mouseClick(icon, Qt::RightButton, {}, icon->rect().center());
    ASSERT_TRUE(wait_until([&] { return tray.menu->isVisible(); })) << "no menu";
    QTest::mouseClick(tray.menu, Qt::LeftButton, {},
                      tray.menu->actionGeometry(tray.exit_act).center());
    ASSERT_TRUE(wait_until([&] { return quit.count() == 1; })) << "Exit did nothing";
    resources::detail::set_resource_dir({});
}
