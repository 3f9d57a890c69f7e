#pragma once

#include <QPushButton>
#include <QString>

class ElidedLabel;

// The header's scenes button: the scene in force on its first line ("🎬  Night", or "🎬  Scenes"
// when none is) and the schedule's next entry below ("Next: Late at 23:30"); a click opens the
// scenes menu. GUI thread.
class SceneBadge : public QPushButton
{
    Q_OBJECT

public:
    explicit SceneBadge(QWidget *parent = nullptr);

    // scene: the one in force (empty: none); next: "Night at 22:00" or empty without a schedule.
    void show_state(const QString &scene, const QString &next);

    // What the two lines show (tests, the tray).
    QString scene_text() const;
    QString next_text() const;

    // "Scene: Night · Next: Late at 23:30", also the tray's tooltip line.
    static QString summary(const QString &scene, const QString &next);
    // `text` as a tooltip that shows it literally (a scene name that looks like markup is
    // escaped inside a rich-text tooltip; other text stays plain).
    static QString plain_tooltip(const QString &text);

private:
    ElidedLabel *m_scene = nullptr;
    ElidedLabel *m_next = nullptr;
};
