#include "app/tray_controller.h"

#include "platform/autostart.h"
#include "ui/resources.h"
#include "ui/theme.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QWidget>

TrayController::TrayController(QWidget *window) : QObject(window), _window(window)
{
    _tray = new QSystemTrayIcon(window);
    const QString icon_file = resources::_resource(QStringLiteral("Logos/") + resources::ICON_FILE);
    _tray->setIcon(QFileInfo(icon_file).isFile() ? QIcon(icon_file) : window->windowIcon());
    _tray->setToolTip(QStringLiteral("Velmora"));

    // Parented to the window so it lives as long as the icon; it stays a pop-up.
    menu = new QMenu(window);
    menu->setStyleSheet(menu_style());

    open_act = new QAction(OPEN_TEXT, window);
    connect(open_act, &QAction::triggered, this, [this] {
        _restore_window(_window);
        emit restore_requested();
    });
    menu->addAction(open_act);
    menu->addSeparator();

    _autostart_act = new QAction(AUTOSTART_TEXT, window);
    _autostart_act->setCheckable(true);
    _autostart_act->setChecked(autostart::is_enabled());
    // The check mark keeps the user's choice; a failed write is not shown or read back.
    connect(_autostart_act, &QAction::toggled, this,
            [](bool enable) { autostart::set_enabled(enable); });
    menu->addAction(_autostart_act);
    menu->addSeparator();

    exit_act = new QAction(EXIT_TEXT, window);
    connect(exit_act, &QAction::triggered, this, &TrayController::quit_requested);
    menu->addAction(exit_act);

    _tray->setContextMenu(menu);
    connect(_tray, &QSystemTrayIcon::activated, this, &TrayController::_on_tray_activated);
    _tray->show();
}

QString TrayController::menu_style()
{
    // The numbers follow the order of the arguments, not of the text: %5, used first, is MENU_BG.
    return QStringLiteral("QMenu { background: %5; color: %1; border: 1px solid %2; "
                          "border-radius: 8px; padding: 4px 0; }"
                          "QMenu::item { padding: 8px 20px; font-size: 13px; }"
                          "QMenu::item:selected { background: %3; color: white; }"
                          "QMenu::separator { height: 1px; background: %4; margin: 4px 10px; }")
        .arg(theme::TEXT, theme::BORDER2, theme::PURPLE, theme::BORDER, theme::MENU_BG);
}

void TrayController::add_scenes_menu(QMenu *scenes)
{
    // The new separator lands just above the autostart entry and the submenu above that, giving
    // open, separator, scenes, separator, autostart.
    QAction *after_open = menu->insertSeparator(_autostart_act);
    menu->insertMenu(after_open, scenes);
}

void TrayController::set_detail(const QString &line)
{
    _tray->setToolTip(line.isEmpty() ? QStringLiteral("Velmora")
                                     : QStringLiteral("Velmora\n") + line);
}

void TrayController::_on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    // StatusNotifierItem trays report only single activations (Trigger), so a click restores
    // as a double-click does; the context menu is left to the platform.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    _restore_window(_window);
    emit restore_requested();
}

void TrayController::_restore_window(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // Also leaves the maximised and full-screen states, so the window comes back at its normal
    // size.
    window->showNormal();
    window->activateWindow();
    window->raise();
}

TrayController::CloseResult TrayController::close_to_tray(bool &first_hide)
{
    if (!tray_available())
        return CloseResult::NoTray;
    _window->hide();
    if (!first_hide)
        return CloseResult::Hidden;
    first_hide = false;
    _tray->showMessage(BALLOON_TITLE, BALLOON_TEXT, QSystemTrayIcon::Information, BALLOON_MS);
    return CloseResult::HiddenWithBalloon;
}
