/*
 * Drives the scheduler with one single-shot timer: a look polls for a due entry, reports it, calls
 * the follow-up, then sets the timer for the next entry. Until start() is called, entries are
 * stored and no timer runs.
 */
#include "scenes/schedule_runner.h"

#include <QTimer>

#include <algorithm>

ScheduleRunner::ScheduleRunner(Scheduler::Clock clock, const QTimeZone &zone, Due due,
                               std::function<void()> looked, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(clock), zone)
    , m_due(std::move(due))
    , m_looked(std::move(looked))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ScheduleRunner::look);
}

void ScheduleRunner::set_entries(std::vector<ScheduleEntry> entries)
{
    m_scheduler.set_entries(std::move(entries));
    if (m_started)
        arm();
}

void ScheduleRunner::start()
{
    if (m_started)
        return;
    m_started = true;
    look();
}

void ScheduleRunner::look()
{
    if (const auto due = m_scheduler.poll(); due && m_due)
        m_due(*due);
    if (m_looked)
        m_looked();
    // Comes last so that the wait reflects any entries the callbacks have changed.
    arm();
}

void ScheduleRunner::arm()
{
    // With no entry ahead the timer still fires after this longest wait. The cap also means a
    // clock change is noticed by then, and an instant already past gives a wait of 0.
    qint64 wait = MAX_WAIT_MS;
    if (const auto next = m_scheduler.next())
        // One millisecond past the instant: a timer that fires a hair early finds nothing due
        // and is set again for the rest.
        wait = std::clamp<qint64>(next->at_ms - m_scheduler.now_ms() + 1, 0, MAX_WAIT_MS);
    m_timer->start(int(wait));
}
