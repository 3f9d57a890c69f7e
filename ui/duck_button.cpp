#include "ui/duck_button.h"

#include "audio/engine/mic_channel.h"
#include "ui/theme.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>
#include <cmath>

using theme::px;

DuckButton::DuckButton(MicChannel &channel, QWidget *parent)
    : QPushButton(QStringLiteral("Duck"), parent), _channel(channel)
{
    setCheckable(true);
    setChecked(_channel.duck.load());
    setFixedHeight(px(44));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip_for(_channel.duck_db.load()));
    restyle();
    connect(this, &QPushButton::toggled, this, [this](bool on) {
        _channel.duck.store(on);
        restyle();
    });
}

QString DuckButton::tooltip_for(float db)
{
    return QStringLiteral("Duck music: while this input carries sound, the music on its zones "
                          "dips by %1 dB. Right-click to change the depth.")
        .arg(int(std::lround(db)));
}

void DuckButton::set_depth(float db)
{
    db = std::clamp(db, MicChannel::DUCK_DB_MIN, MicChannel::DUCK_DB_MAX);
    _channel.duck_db.store(db);
    setToolTip(tooltip_for(db));
}

void DuckButton::refresh()
{
    const bool lit = isChecked() && _channel.ducking();
    if (lit == _lit)
        return;
    _lit = lit;
    restyle();
}

void DuckButton::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addSection(QStringLiteral("Duck depth"));
    auto *group = new QActionGroup(&menu);
    const int current = int(std::lround(_channel.duck_db.load()));
    for (int db = int(MicChannel::DUCK_DB_MAX); db >= int(MicChannel::DUCK_DB_MIN);
         db -= DEPTH_STEP_DB) {
        QAction *action = menu.addAction(QStringLiteral("%1 dB").arg(db));
        action->setCheckable(true);
        action->setChecked(db == current);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, db] { set_depth(float(db)); });
    }
    menu.exec(event->globalPos());
}

void DuckButton::restyle()
{
    // Off: like an unrouted zone button; on: purple outline; acting: filled orange.
    QString look;
    if (_lit)
        look = QStringLiteral("background: %1; color: %2; border: 2px solid %1;")
                   .arg(theme::ORANGE, theme::ORANGE_INK);
    else if (isChecked())
        look = QStringLiteral("background: %2; color: %3; border: 2px solid %1;")
                   .arg(theme::PURPLE, theme::PURPLE_DARK, theme::PURPLE_TEXT);
    else
        look = QStringLiteral("background: %1; color: %2; border: 2px solid %3;")
                   .arg(theme::IDLE_BG, theme::IDLE_TEXT, theme::OUTLINE);
    setStyleSheet(QStringLiteral("QPushButton { %1 border-radius: 10px; font-size: 12px; "
                                 "font-weight: 900; min-height: %2px; padding: 0 8px; }"
                                 "QPushButton:hover { color: %3; }")
                      .arg(look)
                      .arg(px(44) - 4)
                      .arg(QLatin1String(_lit ? theme::BLACK : theme::WHITE)));
}
