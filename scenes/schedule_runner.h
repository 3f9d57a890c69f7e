#pragma once

#include "scenes/scheduler.h"

#include <QObject>

#include <functional>

class QTimer;

// Drives a Scheduler with one timer: it looks at the clock when the next entry is due (to the
// millisecond) and at least every MAX_WAIT_MS, so a clock set forward or back, or a wake from
// sleep (the timer's own clock stops while the machine sleeps), is noticed within that time.
// GUI thread; the callbacks run on it.
class ScheduleRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_WAIT_MS = 10000;

    using Due = std::function<void(const Scheduler::Occurrence &)>;

    // due: called with each occurrence to recall; looked: after every look at the clock (what is
    // in force or next may have changed).
    ScheduleRunner(Scheduler::Clock clock, const QTimeZone &zone, Due due,
                   std::function<void()> looked, QObject *parent = nullptr);

    const Scheduler &scheduler() const { return _scheduler; }
    // Replaces the entries (see Scheduler::set_entries) and sets the timer for the new next one.
    void set_entries(std::vector<ScheduleEntry> entries);
    // The first look (start-up catch-up), then the timer runs.
    void start();
    bool started() const { return _started; }

private:
    void look();
    void arm();

    Scheduler _scheduler;
    Due _due;
    std::function<void()> _looked;
    QTimer *_timer = nullptr;
    bool _started = false;
};
