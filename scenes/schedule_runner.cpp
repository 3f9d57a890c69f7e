#include "scenes/schedule_runner.h"

#include <QTimer>

#include <algorithm>

ScheduleRunner::ScheduleRunner(Scheduler::Clock clock, const QTimeZone &zone, Due due,
                               std::function<void()> looked, QObject *parent)
    : QObject(parent)
    , _scheduler(std::move(clock), zone)
    , _due(std::move(due))
    , _looked(std::move(looked))
{
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &ScheduleRunner::look);
}

void ScheduleRunner::set_entries(std::vector<ScheduleEntry> entries)
{
    _scheduler.set_entries(std::move(entries));
    if (_started)
        arm();
}

void ScheduleRunner::start()
{
    if (_started)
        return;
    _started = true;
    look();
}

void ScheduleRunner::look()
{
    if (const auto due = _scheduler.poll(); due && _due)
        _due(*due);
    if (_looked)
        _looked();
    arm();
}

void ScheduleRunner::arm()
{
    qint64 wait = MAX_WAIT_MS;
    if (const auto next = _scheduler.next())
        // One millisecond past the instant: a timer that fires a hair early finds nothing due
        // and is set again for the rest.
        wait = std::clamp<qint64>(next->at_ms - _scheduler.now_ms() + 1, 0, MAX_WAIT_MS);
    _timer->start(int(wait));
}
