#pragma once

#include <QPushButton>
#include <QString>

class ElidedLabel;

// The header's scenes line, under the status indicator: the scene in force and the schedule's
// next entry ("🎬 Night · Next: Late at 23:30"), cut with "…" when long; a click opens the
// scenes menu. In the compact header it shows only "🎬 ▾", and the whole line is its tooltip.
// GUI thread.
class SceneBadge : public QPushButton
{
    Q_OBJECT

public:
    // Design widths of the full and the compact form.
    static constexpr int FULL_WIDTH = 210;
    static constexpr int COMPACT_WIDTH = 40;

    explicit SceneBadge(QWidget *parent = nullptr);

    // scene: the one in force (empty: none); next: "Night at 22:00" or empty without a schedule.
    void show_state(const QString &scene, const QString &next);
    void set_compact(bool compact);
    bool compact() const { return _compact; }

    // The whole line as the full form shows it (also in the compact form).
    QString line() const;
    // "Scene: Night · Next: Late at 23:30", the tooltip and the tray's tooltip line.
    static QString summary(const QString &scene, const QString &next);
    // `text` as a tooltip that shows it literally (a scene name that looks like markup is
    // escaped inside a rich-text tooltip; other text stays plain).
    static QString plain_tooltip(const QString &text);

private:
    void refresh();

    ElidedLabel *_label = nullptr;
    QString _scene;
    QString _next;
    bool _compact = false;
};
