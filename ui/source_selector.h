#pragma once

#include "audio/base/device_info.h"

#include <QString>
#include <QWidget>

class ElidedComboBox;
class QPushButton;

// The zone settings popup's source row: a selector with "Main source" first, then every source
// the window listed (speakers whose sound is captured, then microphones and line inputs, ids in
// zone_source form), and under it the button that adds a second virtual cable. A current id
// missing from the list (its device is gone) stays listed and selected, so showing the row never
// changes the zone. It changes nothing itself: a pick is reported by source_chosen. GUI thread.
class SourceSelector : public QWidget
{
    Q_OBJECT

public:
    explicit SourceSelector(QWidget *parent = nullptr);

    // The entries after "Main source", in order (AudioEngine::get_sources' form); the current
    // id stays selected. Sends nothing.
    void set_sources(const DeviceList &sources);
    // Selects `id` (empty: the main source). Sends nothing.
    void set_current(const QString &id);
    QString current() const { return _current; }
    // While the cable script runs, the button is disabled.
    void set_cable_busy(bool busy);

    // How a zone's source is named (the card's line, the selector's item): the kind's icon and
    // the name `sources` gives it, or the device part of an id missing from `sources`. Empty
    // for the main source.
    static QString display_name(const QString &id, const DeviceList &sources);
    // The source's name alone: "Main source" for the main one, else as display_name without
    // its icon.
    static QString source_name(const QString &id, const DeviceList &sources);

    static constexpr int NAME_LENGTH = 34; // an item's name is cut to this many characters
    static inline const QString MAIN_SOURCE = QStringLiteral("🎵  Main source");
    static inline const QString ADD_SECOND_CABLE = QStringLiteral("Add a second cable…");
    // After the device part of a listed id whose device is gone.
    static inline const QString MISSING_MARK = QStringLiteral(" (not found)");

    // Object names "zone_source_combo" and "add_second_cable_btn".
    ElidedComboBox *combo = nullptr;
    QPushButton *add_cable_btn = nullptr;

signals:
    // The user picked the source `id` (empty: the main source); not sent for the current one.
    void source_chosen(const QString &id);
    // "Add a second cable…" was clicked.
    void add_second_cable();

private:
    void rebuild(); // the items from _sources and _current, without sending anything
    void on_index(int index);

    DeviceList _sources;
    QString _current;
};
