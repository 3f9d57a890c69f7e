#pragma once

#include <QByteArray>
#include <QString>

namespace spotify {

// Replaces `path` with `data` atomically (a temporary file beside it, then rename), the file
// readable and writable by its owner only (mode 0600). Creates missing parent folders.
// Throws SpotifyError on failure; the old file then stays as it was.
void write_private_file(const QString &path, const QByteArray &data);

} // namespace spotify
