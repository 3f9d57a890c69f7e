/*
 * Chains its steps through one flag: after the temporary file exists, the first failure skips the
 * remaining writes and the flush, close still runs, and only a successful rename avoids the
 * cleanup and the throw.
 */
#include "spotify/private_file.h"

#include "spotify/spotify_error.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace spotify {

namespace {

QString errno_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

void write_private_file(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw SpotifyError(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));

    // It shares the target's folder because rename cannot cross file systems. mkstemp replaces the
    // X's in this buffer, which then holds the real name.
    QByteArray tmp = QFile::encodeName(path + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmp.data()); // created with mode 0600
    if (fd < 0)
        throw SpotifyError(QStringLiteral("cannot write %1: %2").arg(path, errno_text()));

    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    qsizetype done = 0;
    while (ok && done < data.size()) {
        // A write may take only part of the data, so the loop continues from done.
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // Saved before close, which can overwrite errno.
    const QString failure = ok ? QString() : errno_text();
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0)
        return;

    const QString why = failure.isEmpty() ? errno_text() : failure;
    ::unlink(tmp.constData());
    throw SpotifyError(QStringLiteral("cannot write %1: %2").arg(path, why));
}

} // namespace spotify
