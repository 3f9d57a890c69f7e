/*
 * Shows the scene in force and the next schedule entry on a button, through a label laid inside
 * it. show_state and set_compact each store their share of the state and call refresh, which
 * rebuilds label and tooltip from all of it, so they may come in any order. The compact form
 * shortens only the label; the tooltip keeps the full text.
 */
#include "app/scene_badge.h"

#include "ui/elided_label.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QTextDocument>

using theme::px;

SceneBadge::SceneBadge(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(px(22));
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; "
                                 "border-radius: 6px; padding: 0; min-height: 0; }"
                                 "QPushButton:hover { background: %1; }"
                                 "QPushButton::menu-indicator { width: 0; }")
                      .arg(theme::PURPLE_DARK));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(px(4), 0, px(4), 0);
    m_label = new ElidedLabel;
    // A scene name that looks like markup is shown as typed.
    m_label->setTextFormat(Qt::PlainText);
    // The label lies over the button, so mouse events have to pass through it to reach the button.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 700; "
                                          "background: transparent;")
                               .arg(theme::PURPLE_TEXT)
                               .arg(px(11)));
    row->addWidget(m_label);
    // Gives the badge its first width and text before any state has arrived; the label then reads
    // "No scene".
    set_compact(false);
}

void SceneBadge::show_state(const QString &scene, const QString &next)
{
    m_scene = scene;
    m_next = next;
    refresh();
}

void SceneBadge::set_compact(bool compact)
{
    m_compact = compact;
    setFixedWidth(px(compact ? COMPACT_WIDTH : FULL_WIDTH));
    refresh();
}

// Scene "Evening" with next "Night" gives "🎬 Evening · Next: Night"; an empty next drops the
// second half.
QString SceneBadge::line() const
{
    QString text
        = QStringLiteral("🎬 ") + (m_scene.isEmpty() ? QStringLiteral("No scene") : m_scene);
    if (!m_next.isEmpty())
        text += QStringLiteral(" · Next: ") + m_next;
    return text;
}

void SceneBadge::refresh()
{
    m_label->setText(m_compact ? QStringLiteral("🎬 ▾") : line());
    setToolTip(plain_tooltip(summary(m_scene, m_next)));
}

QString SceneBadge::summary(const QString &scene, const QString &next)
{
    const QString now
        = scene.isEmpty() ? QStringLiteral("Scene: none") : QStringLiteral("Scene: ") + scene;
    return next.isEmpty() ? now : now + QStringLiteral(" · Next: ") + next;
}

// Qt shows a tooltip as rich text when it looks like markup, which would swallow tags in a scene
// name. Such text is escaped and then wrapped as rich text on purpose, so the tags appear as
// typed; other text is returned unchanged.
QString SceneBadge::plain_tooltip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}
