#pragma once

// Figures the sound benches share: a process's CPU time and a continuity line per minute.
#include "tests/support/continuity.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bench {

// CPU seconds (user + system) of a process, or of one of its threads, from its stat file
// (/proc/PID/stat or /proc/PID/task/TID/stat); 0 when it cannot be read.
inline double cpu_seconds(const QString &stat_path)
{
    QFile f(stat_path);
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QString text = QString::fromLatin1(f.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// One line of clicks and gap windows per minute of analysed sound.
inline void print_per_minute(const char *what, const test_support::Continuity &c)
{
    const double minutes = std::max(c.seconds / 60.0, 1e-9);
    std::printf("  %-30s %5.0f s  clicks/min %6.2f  gap windows/min %6.2f  dropouts %d  "
                "worst step %.1f %%\n",
                what, c.seconds, c.clicks / minutes, c.gap_windows / minutes, c.dropouts,
                100.0 * c.max_residual);
}

} // namespace bench
