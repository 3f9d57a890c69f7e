/*
 * Works out the address a phone should open and prepares the logo for embedding in the page. The
 * local IP comes from the system's routing decision for a probe address, and page_address()
 * combines such an IP with the port and key. The logo functions go from resource path to file
 * bytes to base64 text. Failures come back as values, loopback for the IP and empty text for the
 * logo, so callers get no separate error.
 */
#include "remote/remote_support.h"

#include "platform/app_settings.h"
#include "ui/resources.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote {

QString _local_ip()
{
    return _local_ip(app_settings::probe_address());
}

QString _local_ip(const QString &probe_address)
{
    const QString fallback = QStringLiteral("127.0.0.1");
    sockaddr_in probe {};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(80);
    // inet_pton takes dotted IPv4 only and returns 1 on success; a host name or an empty setting
    // ends in the fallback. Spaces around the address are trimmed first.
    if (::inet_pton(AF_INET, probe_address.trimmed().toLatin1().constData(), &probe.sin_addr) != 1)
        return fallback;

    // Close-on-exec keeps the descriptor from passing to a program started meanwhile.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fallback;
    QString result = fallback;
    sockaddr_in local {};
    socklen_t len = sizeof local;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&probe), sizeof probe) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0
        && local.sin_addr.s_addr != htonl(INADDR_ANY)) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
            result = QString::fromLatin1(text);
    }
    ::close(fd);
    return result;
}

QString page_address(const QString &ip, int port, const QString &key)
{
    const QString base = QStringLiteral("http://%1:%2").arg(ip).arg(port);
    return key.isEmpty() ? base : base + QStringLiteral("/?key=") + key;
}

QString _logo_path()
{
    return resources::_resource(QStringLiteral("Logos/") + QLatin1String(resources::LOGO_FILE));
}

QString _logo_b64()
{
    return _logo_b64(_logo_path());
}

QString _logo_b64(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The whole file is held in memory and grows by a third: 3000 bytes become 4000 characters. An
    // empty file gives empty text, just like an unreadable one.
    return QString::fromLatin1(file.readAll().toBase64());
}

} // namespace remote
