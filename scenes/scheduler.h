#pragma once

#include "scenes/schedule_entry.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

// The weekly schedule's decisions, on an injected clock and time zone: which entry is in force,
// which comes next, and what to recall at each look (poll). No timers and no side effects, so a
// table of clock readings tests it.
//
// Entries are local wall times. Each firing of an entry (its occurrence) is one instant: a time
// that a daylight-saving change skips fires when the clock jumps past it (02:30 on the spring
// day fires at 03:00), and a time that the autumn change repeats fires at its first pass only.
// So a change of the clocks neither skips nor doubles an entry.
//
// poll() recalls whatever occurrence is in force when it differs from the one the schedule put
// in force last. That covers, with one rule, an entry's time passing, the start-up (the PC was
// off at 22:00: the terrace still gets Night), a wake from sleep and a clock set forward (only
// the latest entry passed is recalled, once), and a clock set back across an entry (what was in
// force then comes back; a step back of less than STEP_BACK_TOLERANCE_MS, such as a time
// service's correction, changes nothing). Same-instant occurrences: the later local time wins,
// then the later row. GUI thread (any one thread).
class Scheduler
{
public:
    // Now, as any time spec; read once per question.
    using Clock = std::function<QDateTime()>;

    struct Occurrence
    {
        qint64 at_ms = 0; // the instant, milliseconds since the epoch (UTC)
        int entry = -1; // row in entries()
        int minute = 0; // the entry's local time, minutes after midnight
        QString scene;

        QDateTime at() const { return QDateTime::fromMSecsSinceEpoch(at_ms, Qt::UTC); }
        // "HH:MM", the entry's time as written (also for an occurrence moved by a change of the
        // clocks).
        QString time_text() const;
        bool operator==(const Occurrence &o) const
        {
            return at_ms == o.at_ms && minute == o.minute && scene == o.scene;
        }
    };

    static constexpr qint64 STEP_BACK_TOLERANCE_MS = 5 * 60 * 1000;

    // Defaults: the system clock and the system's time zone.
    explicit Scheduler(Clock clock = {}, QTimeZone zone = QTimeZone::systemTimeZone());

    // Replaces the entries. After the first poll, what the new entries put in force counts as
    // in force already: editing the schedule recalls nothing until its next entry.
    void set_entries(std::vector<ScheduleEntry> entries);
    const std::vector<ScheduleEntry> &entries() const { return _entries; }

    qint64 now_ms() const;
    const QTimeZone &zone() const { return _zone; }

    // The latest occurrence at or before now (the last 7 days and today are looked at).
    std::optional<Occurrence> in_force() const { return in_force_at(now_ms()); }
    // The earliest occurrence after now (within the coming 8 days).
    std::optional<Occurrence> next() const { return next_after(now_ms()); }
    std::optional<Occurrence> in_force_at(qint64 ms) const;
    std::optional<Occurrence> next_after(qint64 ms) const;

    // One look at the clock: the occurrence to recall now, or nullopt.
    std::optional<Occurrence> poll();

    // The instant at which local `date`, `minute` minutes after midnight, first occurs in
    // `zone`; a time inside a spring-forward gap gives the end of the gap.
    static qint64 instant_of(const QDate &date, int minute, const QTimeZone &zone);

private:
    // The occurrence of entry `row` on local `date`, if the entry fires that day.
    std::optional<Occurrence> occurrence(int row, const QDate &date) const;
    // Of two occurrences, the one that wins (later instant; at the same instant the later local
    // time, then the later row).
    static bool later(const Occurrence &a, const Occurrence &b);

    Clock _clock;
    QTimeZone _zone;
    std::vector<ScheduleEntry> _entries;
    bool _polled = false;
    std::optional<Occurrence> _last; // what the schedule last put in force
};
