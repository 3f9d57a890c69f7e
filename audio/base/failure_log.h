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
    explicit FailureLog(QString tag) : m_tag(std::move(tag)) { }

    void failed(const QString &text)
    {
        if (!m_quiet)
            log_line(m_tag + text);
        m_quiet = true;
    }
    // Works (again). `again`: the line said when it had failed before (none when empty).
    void working(const QString &again = {})
    {
        if (m_quiet && !again.isEmpty())
            log_line(m_tag + again);
        m_quiet = false;
    }
    bool quiet() const { return m_quiet; }

private:
    QString m_tag;
    bool m_quiet = false;
};
