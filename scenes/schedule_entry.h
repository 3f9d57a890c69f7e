#pragma once

#include <QString>

#include <optional>

// One line of the weekly schedule: on these days of the week, at this local time, recall this
// scene ("Mon–Sun 22:00 Night", "Fri–Sat 23:30 Late", "Daily 02:00 Closed").
struct ScheduleEntry
{
    static constexpr int ALL_DAYS = 0x7f;
    static constexpr int MINUTES_PER_DAY = 24 * 60;

    int days = 0; // bit 0 Monday ... bit 6 Sunday; 0 never fires
    int minute = 0; // minutes after local midnight, 0-1439
    QString scene; // the scene's name

    // Whether the entry fires on `day_of_week` (1 Monday ... 7 Sunday, as QDate counts).
    bool on(int day_of_week) const
    {
        return day_of_week >= 1 && day_of_week <= 7 && (days >> (day_of_week - 1)) & 1;
    }
    // "HH:MM".
    QString time_text() const;
    // "Daily", a run such as "Mon–Fri" or "Fri–Sat", else a list such as "Mon, Wed, Fri".
    QString days_text() const;

    // "H:MM" or "HH:MM", 00:00-23:59, as minutes after midnight; anything else nullopt.
    static std::optional<int> parse_time(const QString &text);
    // "Mon" ... "Sun" for 1 ... 7.
    static QString day_name(int day_of_week);
    // 1 ... 7 for a day's three-letter name in any case ("mon", "Tue"), else 0.
    static int day_from_name(const QString &name);

    bool operator==(const ScheduleEntry &) const = default;
};
