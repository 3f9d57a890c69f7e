#include "app/main_window.h"

#include "app/scene_badge.h"
#include "app/scene_menu.h"
#include "app/scene_session.h"
#include "app/schedule_dialog.h"
#include "app/tray_controller.h"
#include "audio/engine/audio_engine.h"
#include "remote/remote_controller.h"
#include "scenes/scene_manager.h"
#include "ui/mic_bar.h"
#include "ui/zone_card.h"

#include <QStringList>

// The main window's scenes: the header's scenes button and menu, the tray's menu and tooltip,
// the schedule dialog, and the cards and AUX bar following a recall.

void MainWindow::_setup_scenes()
{
    // The engine, _config and _remote are dereferenced here, so all three must exist before this
    // runs.
    _scenes = new SceneSession(*engine, *_config, this);
    _scenes->attach_remote(*_remote);
    SceneManager *manager = _scenes->manager();
    connect(manager, &SceneManager::changed, this, &MainWindow::_on_scenes_changed);
    connect(manager, &SceneManager::recalled, this, &MainWindow::_on_scene_recalled);
}

QWidget *MainWindow::_build_scene_badge()
{
    _scene_badge = new SceneBadge;
    _scene_menu = new SceneMenu(_scenes->manager(), this, QStringLiteral("menu"), _scene_badge);
    connect(_scene_menu, &SceneMenu::schedule_requested, this, &MainWindow::_show_schedule_dialog);
    _scene_badge->setMenu(_scene_menu);
    return _scene_badge;
}

void MainWindow::_start_scenes()
{
    if (_tray_ctl) {
        _tray_scene_menu = new SceneMenu(_scenes->manager(), this, QStringLiteral("tray"), this);
        connect(_tray_scene_menu, &SceneMenu::schedule_requested, this,
                &MainWindow::_show_schedule_dialog);
        _tray_ctl->add_scenes_menu(_tray_scene_menu);
    }
    // Called once directly, so that badge, tray and ceilings are right even if starting the
    // session changes nothing.
    _on_scenes_changed();
    _scenes->start();
}

void MainWindow::_on_scenes_changed()
{
    // Can run while the window is only partly built: the badge and the tray are tested for null,
    // and the loop covers just the cards that exist.
    const SceneManager *manager = _scenes->manager();
    const QString scene = manager->in_force();
    const QString next = manager->next_text();
    if (_scene_badge)
        _scene_badge->show_state(scene, next);
    if (_tray_ctl)
        _tray_ctl->set_detail(SceneBadge::plain_tooltip(SceneBadge::summary(scene, next)));
    const QString why = QStringLiteral("Limited by the scene “%1” while it is in force").arg(scene);
    for (int z = 0; z < zone_cards.size(); ++z)
        zone_cards[z]->set_limit_ceiling(manager->ceiling(z), why);
}

void MainWindow::_on_scene_recalled()
{
    _sync_zone_cards();
    if (mic_bar)
        mic_bar->sync_from_channels();
}

void MainWindow::_show_schedule_dialog()
{
    SceneManager *manager = _scenes->manager();
    QStringList names;
    for (const Scene &scene : manager->scenes())
        names << scene.name;
    // exec waits in its own event loop until the dialog closes. Any result but Accepted leaves the
    // manager's schedule as it was.
    ScheduleDialog dialog(manager->schedule(), names, this);
    if (dialog.exec() == QDialog::Accepted)
        manager->set_schedule(dialog.entries());
}
