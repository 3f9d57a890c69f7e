#pragma once

#include <QMenu>
#include <QString>

#include <functional>

class QAction;
class SceneManager;

// The scenes menu of the window's header and of the tray: one entry per scene (the one in force
// checked) that recalls it, then "Save current as scene…", "Rename scene" and "Delete scene"
// (a submenu of the scenes each), "Schedule…", and, while a scene is in force, the entry that
// ends it and lifts its limits. The entries are made again each time the menu opens, so both
// menus always show the current list. GUI thread.
class SceneMenu : public QMenu
{
    Q_OBJECT

public:
    // manager: outlives the menu. dialog_parent: the parent of the name and question dialogs
    // (the main window, also while it is hidden in the tray). how: the recall's origin in the
    // log line ("menu", "tray").
    SceneMenu(SceneManager *manager, QWidget *dialog_parent, const QString &how,
              QWidget *parent = nullptr);

    // Asks for a name (title, label, initial text); an empty result means cancelled. Tests
    // replace it; by default a text input dialog.
    std::function<QString(const QString &title, const QString &label, const QString &text)>
        ask_name;
    // Asks a yes/no question (rich text; names escaped by the caller). Tests replace it.
    std::function<bool(const QString &title, const QString &question)> confirm;

    // Makes the entries again from the manager.
    void rebuild();

    // The menu's entries that do not depend on the list, for tests and the tray.
    QAction *save_act = nullptr;
    QAction *schedule_act = nullptr;
    QAction *release_act = nullptr;

    static inline const QString SAVE_TEXT = QStringLiteral("💾  Save current as scene…");
    static inline const QString RENAME_TEXT = QStringLiteral("✏  Rename scene");
    static inline const QString DELETE_TEXT = QStringLiteral("🗑  Delete scene");
    static inline const QString SCHEDULE_TEXT = QStringLiteral("🕒  Schedule…");

    // The "Save current as scene…" flow: asks the name, and before replacing a scene of that name
    // asks again. True when a scene was saved.
    bool save_current();
    bool rename_scene(const QString &name);
    bool delete_scene(const QString &name);

signals:
    // "Schedule…" was chosen.
    void schedule_requested();

private:
    SceneManager *_manager;
    // The submenus, made once: clear() would drop their entries but keep the menus themselves.
    QMenu *_rename = nullptr;
    QMenu *_remove = nullptr;
    QWidget *_dialog_parent;
    QString _how;
};
