#include "scenes/scheduler.h"

#include <QTime>

#include <algorithm>

namespace {

constexpr qint64 MS_PER_MINUTE = 60 * 1000;
constexpr qint64 MS_PER_DAY = 24 * 60 * MS_PER_MINUTE;
// Days looked at around now: a weekly entry last fired at most 7 days ago.
constexpr int DAYS_BACK = 7;
constexpr int DAYS_AHEAD = 8;

qint64 offset_ms(const QTimeZone &zone, qint64 utc_ms)
{
    return qint64(zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc_ms, Qt::UTC))) * 1000;
}

} // namespace

QString Scheduler::Occurrence::time_text() const
{
    return ScheduleEntry {0, minute, {}}.time_text();
}

Scheduler::Scheduler(Clock clock, QTimeZone zone) : _clock(std::move(clock)), _zone(std::move(zone))
{
    if (!_zone.isValid())
        _zone = QTimeZone::systemTimeZone();
}

qint64 Scheduler::now_ms() const
{
    return (_clock ? _clock() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

void Scheduler::set_entries(std::vector<ScheduleEntry> entries)
{
    _entries = std::move(entries);
    if (_polled)
        _last = in_force();
}

qint64 Scheduler::instant_of(const QDate &date, int minute, const QTimeZone &zone)
{
    // The wall time read as if it were UTC, then each offset in use around it tried: a candidate
    // is right when it shows that wall time in the zone. Two right ones: the time repeats (take
    // the first); none: the time falls in a gap (take the change, the gap's end).
    const qint64 wall = QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch()
        + qint64(minute) * MS_PER_MINUTE;
    const qint64 before = wall - offset_ms(zone, wall - MS_PER_DAY);
    const qint64 after = wall - offset_ms(zone, wall + MS_PER_DAY);
    std::optional<qint64> found;
    for (const qint64 candidate : {before, after})
        if (candidate + offset_ms(zone, candidate) == wall)
            found = found ? std::min(*found, candidate) : candidate;
    if (found)
        return *found;
    const qint64 from = std::min(before, after);
    const QTimeZone::OffsetData change
        = zone.nextTransition(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC));
    if (change.atUtc.isValid() && change.atUtc.toMSecsSinceEpoch() <= std::max(before, after))
        return change.atUtc.toMSecsSinceEpoch();
    return std::max(before, after);
}

std::optional<Scheduler::Occurrence> Scheduler::occurrence(int row, const QDate &date) const
{
    const ScheduleEntry &entry = _entries[std::size_t(row)];
    if (!entry.on(date.dayOfWeek()))
        return std::nullopt;
    return Occurrence {instant_of(date, entry.minute, _zone), row, entry.minute, entry.scene};
}

bool Scheduler::later(const Occurrence &a, const Occurrence &b)
{
    if (a.at_ms != b.at_ms)
        return a.at_ms > b.at_ms;
    if (a.minute != b.minute)
        return a.minute > b.minute;
    return a.entry > b.entry;
}

std::optional<Scheduler::Occurrence> Scheduler::in_force_at(qint64 ms) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, _zone).date();
    std::optional<Occurrence> best;
    for (int back = 0; back <= DAYS_BACK; ++back) {
        const QDate date = today.addDays(-back);
        for (int row = 0; row < int(_entries.size()); ++row) {
            const auto occ = occurrence(row, date);
            if (occ && occ->at_ms <= ms && (!best || later(*occ, *best)))
                best = occ;
        }
    }
    return best;
}

std::optional<Scheduler::Occurrence> Scheduler::next_after(qint64 ms) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms, _zone).date();
    std::optional<Occurrence> best;
    for (int ahead = 0; ahead <= DAYS_AHEAD; ++ahead) {
        const QDate date = today.addDays(ahead);
        for (int row = 0; row < int(_entries.size()); ++row) {
            const auto occ = occurrence(row, date);
            // The earliest instant; among same-instant ones the one that wins when it fires.
            if (occ && occ->at_ms > ms
                && (!best || occ->at_ms < best->at_ms
                    || (occ->at_ms == best->at_ms && later(*occ, *best))))
                best = occ;
        }
    }
    return best;
}

std::optional<Scheduler::Occurrence> Scheduler::poll()
{
    const qint64 now = now_ms();
    _polled = true;
    const std::optional<Occurrence> current = in_force_at(now);
    if (!current || current == _last)
        return std::nullopt;
    // Back to an earlier entry only for a real step back of the clock, not a small correction.
    if (_last && current->at_ms < _last->at_ms && _last->at_ms - now < STEP_BACK_TOLERANCE_MS)
        return std::nullopt;
    _last = current;
    return current;
}
