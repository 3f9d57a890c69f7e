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
    _label = new ElidedLabel;
    _label->setTextFormat(Qt::PlainText);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 700; "
                                         "background: transparent;")
                              .arg(theme::PURPLE_TEXT)
                              .arg(px(11)));
    row->addWidget(_label);
    set_compact(false);
}

void SceneBadge::show_state(const QString &scene, const QString &next)
{
    _scene = scene;
    _next = next;
    refresh();
}

void SceneBadge::set_compact(bool compact)
{
    _compact = compact;
    setFixedWidth(px(compact ? COMPACT_WIDTH : FULL_WIDTH));
    refresh();
}

QString SceneBadge::line() const
{
    QString text = QStringLiteral("🎬 ") + (_scene.isEmpty() ? QStringLiteral("No scene") : _scene);
    if (!_next.isEmpty())
        text += QStringLiteral(" · Next: ") + _next;
    return text;
}

void SceneBadge::refresh()
{
    _label->setText(_compact ? QStringLiteral("🎬 ▾") : line());
    setToolTip(plain_tooltip(summary(_scene, _next)));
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
