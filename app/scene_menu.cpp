#include "app/scene_menu.h"

#include "app/message_box_look.h"
#include "app/tray_controller.h"
#include "scenes/scene_codec.h"
#include "scenes/scene_manager.h"
#include "ui/theme.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// Cancel gives a null string and OK on an empty field gives an empty one; callers test isEmpty(),
// so both count as cancelled.
QString default_ask_name(QWidget *parent, const QString &title, const QString &label,
                         const QString &text)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setInputMode(QInputDialog::TextInput);
    // The dialog makes its line edit and label itself and has no setter for these limits, so they
    // are looked up as children; where none is found the step is skipped.
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(SceneCodec::MAX_NAME_LENGTH);
    if (auto *caption = dialog.findChild<QLabel *>())
        caption->setTextFormat(Qt::PlainText); // it may quote a scene name
    dialog.setStyleSheet(
        QStringLiteral("QWidget { background: %1; color: %2; }").arg(theme::CARD, theme::TEXT));
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

// "No" is the default button and also what Escape gives, so a stray key press does not replace or
// delete a scene.
bool default_confirm(QWidget *parent, const QString &title, const QString &question)
{
    QMessageBox box(parent);
    prepare_message_box(box, title, QMessageBox::Question);
    box.setText(question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// A scene name in rich text.
QString quoted(const QString &name)
{
    return QStringLiteral("“%1”").arg(name.toHtmlEscaped());
}

// A scene name in a menu entry: "&" would mark a shortcut letter.
QString entry_text(const QString &name)
{
    // The copy is needed because replace() changes the string in place. "Rock & Pop" becomes "Rock
    // && Pop", which the menu draws with a single "&".
    return QString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

SceneMenu::SceneMenu(SceneManager *manager, QWidget *dialog_parent, const QString &how,
                     QWidget *parent)
    : QMenu(parent), _manager(manager), _dialog_parent(dialog_parent), _how(how)
{
    setTitle(QStringLiteral("🎬  Scenes"));
    setStyleSheet(TrayController::menu_style());
    ask_name = [this](const QString &title, const QString &label, const QString &text) {
        return default_ask_name(_dialog_parent, title, label, text);
    };
    confirm = [this](const QString &title, const QString &question) {
        return default_confirm(_dialog_parent, title, question);
    };
    _rename = new QMenu(RENAME_TEXT, this);
    _remove = new QMenu(DELETE_TEXT, this);
    for (QMenu *sub : {_rename, _remove})
        sub->setStyleSheet(styleSheet());
    connect(this, &QMenu::aboutToShow, this, &SceneMenu::rebuild);
    rebuild();
}

void SceneMenu::rebuild()
{
    clear();
    const QString in_force = _manager->in_force();
    if (_manager->scenes().empty()) {
        addAction(QStringLiteral("No scenes yet"))->setEnabled(false);
    }
    for (const Scene &scene : _manager->scenes()) {
        QAction *recall = addAction(QStringLiteral("🎬  ") + entry_text(scene.name));
        recall->setCheckable(true);
        recall->setChecked(scene.name == in_force);
        recall->setData(scene.name);
        connect(recall, &QAction::triggered, this,
                [this, name = scene.name] { _manager->recall(name, _how); });
    }
    addSeparator();

    save_act = addAction(SAVE_TEXT);
    connect(save_act, &QAction::triggered, this, &SceneMenu::save_current);
    _rename->clear();
    _remove->clear();
    for (const Scene &scene : _manager->scenes()) {
        connect(_rename->addAction(entry_text(scene.name)), &QAction::triggered, this,
                [this, name = scene.name] { rename_scene(name); });
        connect(_remove->addAction(entry_text(scene.name)), &QAction::triggered, this,
                [this, name = scene.name] { delete_scene(name); });
    }
    addMenu(_rename)->setEnabled(!_manager->scenes().empty());
    addMenu(_remove)->setEnabled(!_manager->scenes().empty());
    addSeparator();

    schedule_act = addAction(SCHEDULE_TEXT);
    connect(schedule_act, &QAction::triggered, this, &SceneMenu::schedule_requested);
    release_act = nullptr;
    if (!in_force.isEmpty()) {
        release_act = addAction(
            QStringLiteral("🔓  End “%1” and lift its limits").arg(entry_text(in_force)));
        connect(release_act, &QAction::triggered, _manager, &SceneManager::release);
    }
}

bool SceneMenu::save_current()
{
    const QString typed = ask_name(QStringLiteral("Save scene"),
                                   QStringLiteral("Name of the scene (the current volumes, mutes, "
                                                  "limits and AUX routes):"),
                                   _manager->in_force());
    const QString name = SceneCodec::clean_name(typed);
    if (name.isEmpty())
        return false;
    if (_manager->index_of(name) >= 0
        && !confirm(
            QStringLiteral("Save scene"),
            QStringLiteral("Replace the scene %1 with the current set-up?").arg(quoted(name))))
        return false;
    if (!_manager->save_current(name)) {
        QMessageBox box(_dialog_parent);
        prepare_message_box(box, QStringLiteral("Save scene"), QMessageBox::Warning);
        box.setText(QStringLiteral("There are %1 scenes already; delete one first.")
                        .arg(SceneCodec::MAX_SCENES));
        box.exec();
        return false;
    }
    return true;
}

bool SceneMenu::rename_scene(const QString &name)
{
    const QString typed = ask_name(QStringLiteral("Rename scene"),
                                   QStringLiteral("New name of “%1”:").arg(name), name);
    const QString to = SceneCodec::clean_name(typed);
    if (to.isEmpty() || to == name)
        return false;
    if (_manager->index_of(to) >= 0) {
        QMessageBox box(_dialog_parent);
        prepare_message_box(box, QStringLiteral("Rename scene"), QMessageBox::Warning);
        box.setText(QStringLiteral("There is a scene called %1 already.").arg(quoted(to)));
        box.exec();
        return false;
    }
    return _manager->rename(name, to);
}

bool SceneMenu::delete_scene(const QString &name)
{
    const int uses = _manager->schedule_uses(name);
    QString question = QStringLiteral("Delete the scene %1?").arg(quoted(name));
    if (uses > 0)
        question += QStringLiteral("<br><br>The schedule recalls it in %1 %2; %3 deleted too.")
                        .arg(uses)
                        .arg(uses == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
                        .arg(uses == 1 ? QStringLiteral("it is") : QStringLiteral("they are"));
    if (!confirm(QStringLiteral("Delete scene"), question))
        return false;
    return _manager->remove(name);
}
