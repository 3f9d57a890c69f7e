#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The main window's tray icon and its menu: "🎵  Open Velmora", "🚀  Launch at startup"
// (checkable, the autostart entry as it was when the menu was built) and "✖  Exit". Closing the
// window hides it here instead; the first hide of a run shows a balloon. Where the desktop has
// no tray, hiding would leave an unreachable program, so closing asks to quit instead.
//
// The icon, the menu and the entries are children of the window. GUI thread only.
class TrayController : public QObject
{
    Q_OBJECT

public:
    // Builds and shows the icon: "Logos/Icon.png" when it exists, else the window's icon;
    // tooltip "Velmora". The autostart entry's check mark is read once, here.
    explicit TrayController(QWidget *window);

    QSystemTrayIcon *_tray = nullptr;
    QMenu *menu = nullptr;
    QAction *open_act = nullptr;
    QAction *_autostart_act = nullptr;
    QAction *exit_act = nullptr;

    // What closing the window did.
    enum class CloseResult {
        Hidden, // hidden in the tray
        HiddenWithBalloon, // hidden, and the once-per-run balloon was shown
        NoTray, // nothing hidden: the desktop has no tray, the caller quits
    };
    // The window's close: hides it in the tray, showing the balloon when `first_hide` is true
    // (and clearing it).
    CloseResult close_to_tray(bool &first_hide);

    // Shows the window in its normal state (also when minimised), activates and raises it.
    static void _restore_window(QWidget *window);

    // The menu's style sheet (unscaled sizes).
    static QString menu_style();

    // The scenes submenu, placed under "🎵  Open Velmora" (the menu keeps its own parent).
    void add_scenes_menu(QMenu *scenes);
    // The tooltip's second line ("Scene: Night · Next: Late at 23:30"); empty: "Velmora" alone.
    void set_detail(const QString &line);

    // Whether the desktop offers a tray; tests replace it.
    std::function<bool()> tray_available = &QSystemTrayIcon::isSystemTrayAvailable;

    static inline const QString OPEN_TEXT = QStringLiteral("🎵  Open Velmora");
    static inline const QString AUTOSTART_TEXT = QStringLiteral("🚀  Launch at startup");
    static inline const QString EXIT_TEXT = QStringLiteral("✖  Exit");
    static inline const QString BALLOON_TITLE = QStringLiteral("Velmora");
    static inline const QString BALLOON_TEXT
        = QStringLiteral("Still running in the background.\nRight-click the tray icon to exit.");
    static constexpr int BALLOON_MS = 3000;

signals:
    // "🎵  Open Velmora", a click or a double-click on the icon; the window is already restored.
    void restore_requested();
    // "✖  Exit".
    void quit_requested();

private:
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);

    QWidget *_window;
};
