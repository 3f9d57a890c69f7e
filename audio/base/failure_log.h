#pragma once

#include "audio/base/log_line.h"

#include <QString>

#include <utility>

// Logs a worker's failures once per run of them: a worker that keeps retrying stays quiet until
// it works again, and then says so once. One per worker thread.
class FailureLog
{
public:
    // `tag`: the line's start, "[Zone 1] " for instance.
    explicit FailureLog(QString tag) : _tag(std::move(tag)) { }

    void failed(const QString &text)
    {
        if (!_quiet)
            log_line(_tag + text);
        _quiet = true;
    }
    // Works (again). `again`: the line said when it had failed before (none when empty).
    void working(const QString &again = {})
    {
        if (_quiet && !again.isEmpty())
            log_line(_tag + again);
        _quiet = false;
    }
    bool quiet() const { return _quiet; }

private:
    QString _tag;
    bool _quiet = false;
};
