#pragma once

#include "scenes/scene.h"
#include "scenes/schedule_entry.h"
#include "scenes/scheduler.h"

#include <QObject>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

class AudioEngine;
class ScheduleRunner;

// The venue's scenes and weekly schedule, and which scene is in force: the one recalled last
// (from a menu, the tray, the phone or the schedule), until another is recalled or its limits
// are released. While a scene is in force its zone limits (max_volume) are ceilings that no
// control may raise a zone above: quiet hours are a scene that lowers the terrace's limit.
//
// Recalls print one line: "[Schedule] {time} {scene}" for the schedule's, "[Scene] ..." for the
// others. GUI thread only; the engine outlives the manager.
class SceneManager : public QObject
{
    Q_OBJECT

public:
    // clock and zone: the schedule's (defaults: the system's; tests inject theirs).
    explicit SceneManager(AudioEngine &engine, Scheduler::Clock clock = {},
                          const QTimeZone &zone = QTimeZone::systemTimeZone(),
                          QObject *parent = nullptr);
    ~SceneManager() override;

    const std::vector<Scene> &scenes() const { return _scenes; }
    // The scene's place in scenes(), or -1.
    int index_of(const QString &name) const;
    const std::vector<ScheduleEntry> &schedule() const;
    // The name of the scene in force; empty when none is.
    QString in_force() const { return _in_force; }
    // The in-force scene's limit for `zone`; 1.0 without one.
    float ceiling(int zone) const;
    // The schedule's next occurrence, if it has entries.
    std::optional<Scheduler::Occurrence> next_entry() const;
    // "Night at 22:00" (within a day), "Late on Fri 23:30" (later), or empty.
    QString next_text() const;

    // From config.json, before start(): replaces scenes and schedule (see SceneCodec).
    void load(std::vector<Scene> scenes, std::vector<ScheduleEntry> schedule);
    // Starts the schedule: recalls what it puts in force now (the start-up catch-up), then
    // each entry at its time.
    void start();

    // Saves the current set-up as `name` (cleaned; see SceneCodec::clean_name), replacing a
    // scene of that name. False when the name is unusable or the list is full.
    bool save_current(const QString &name);
    // Renames a scene; schedule entries follow. False when `from` does not exist or `to` is
    // unusable or taken by another scene.
    bool rename(const QString &from, const QString &to);
    // Deletes a scene and the schedule entries that recall it.
    bool remove(const QString &name);
    // Replaces the schedule (entries with an unknown scene are kept: they recall nothing). It
    // takes effect from its next entry.
    void set_schedule(std::vector<ScheduleEntry> entries);
    // Recalls a scene by hand (`how` says from where in the log line: "menu", "tray", "phone").
    // False when there is no such scene.
    bool recall(const QString &name, const QString &how);
    // Ends the in-force scene: its limits stop being ceilings until the next recall.
    void release();

    // The schedule's entry count that recall `name`.
    int schedule_uses(const QString &name) const;

signals:
    // A recall wrote into the engine: the cards, the AUX bar and the phone show the new state.
    void recalled(const QString &name);
    // Something shown changed: the list, the scene in force, the schedule or its next entry.
    void changed();

private:
    void on_due(const Scheduler::Occurrence &due);
    void after_look();
    bool apply(const QString &name);

    AudioEngine &_engine;
    std::vector<Scene> _scenes;
    QString _in_force;
    ScheduleRunner *_runner = nullptr;
    QString _shown_next; // next_text() when changed() was last emitted for it
};
