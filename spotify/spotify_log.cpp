/*
 * Builds the whole escaped line first and writes it with a single fwrite, so prefix, text and
 * newline go out together.
 */
#include "spotify/spotify_log.h"

#include "platform/log_text.h"

#include <cstdio>

namespace spotify {

void log_line(const QString &message)
{
    const QByteArray line
        = QStringLiteral("[Spotify] %1\n").arg(log_text::escaped(message)).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace spotify
