#pragma once

#include <QString>

// Writes one diagnostic line (a bracketed tag first) to standard output and flushes it, so lines
// reach the console at once and whole even when several threads log. Control characters in it
// are escaped (log_text::escaped), so it stays one line whatever names it carries. Worker threads
// only; never from a stream callback.
void log_line(const QString &line);
// The same on standard error (failures that end a worker unexpectedly).
void log_error_line(const QString &line);
