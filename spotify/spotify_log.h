#pragma once

#include <QString>

namespace spotify {

// Prints "[Spotify] {message}" as one line on standard output and flushes it. Any thread.
// Callers never pass a token or the client secret.
void log_line(const QString &message);

} // namespace spotify
