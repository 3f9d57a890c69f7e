#include "app/scene_badge.h"

#include "app/main_window.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

#include <QTextDocument>
#include <QVBoxLayout>

using theme::px;

namespace {

constexpr int BADGE_WIDTH = 176;

} // namespace

SceneBadge::SceneBadge(QWidget *parent) : QPushButton(parent)
{
    setFixedHeight(px(36));
    setFixedWidth(px(BADGE_WIDTH));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(MainWindow::header_button_style(theme::PURPLE_DARK, theme::PURPLE_TEXT,
                                                  theme::PURPLE_EDGE, theme::PURPLE_DARK_HOVER,
                                                  QStringLiteral("white"), theme::PURPLE));
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(px(12), 1, px(10), 1);
    lines->setSpacing(0);
    m_scene = new ElidedLabel;
    m_next = new ElidedLabel;
    m_scene->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 800; "
                                          "background: transparent;")
                               .arg(theme::WHITE)
                               .arg(px(12)));
    m_next->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: 600; "
                                         "background: transparent;")
                              .arg(theme::PURPLE_TEXT)
                              .arg(px(10)));
    for (ElidedLabel *label : {m_scene, m_next}) {
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(label);
    }
    show_state({}, {});
}

void SceneBadge::show_state(const QString &scene, const QString &next)
{
    m_scene->setText(QStringLiteral("🎬  ") + (scene.isEmpty() ? QStringLiteral("Scenes") : scene));
    m_next->setText(next.isEmpty() ? QStringLiteral("No schedule")
                                   : QStringLiteral("Next: ") + next);
    setToolTip(plain_tooltip(summary(scene, next)));
}

QString SceneBadge::scene_text() const
{
    return m_scene->text();
}

QString SceneBadge::next_text() const
{
    return m_next->text();
}

QString SceneBadge::summary(const QString &scene, const QString &next)
{
    const QString now
        = scene.isEmpty() ? QStringLiteral("Scene: none") : QStringLiteral("Scene: ") + scene;
    return next.isEmpty() ? now : now + QStringLiteral(" · Next: ") + next;
}

QString SceneBadge::plain_tooltip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}
