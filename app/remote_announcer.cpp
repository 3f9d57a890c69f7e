#include "app/remote_announcer.h"

#include "audio/base/log_line.h"
#include "platform/app_paths.h"
#include "remote/qr_image.h"
#include "remote/remote_controller.h"
#include "remote/remote_support.h"
#include "spotify/private_file.h"
#include "spotify/spotify_error.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <unistd.h>

RemoteAnnouncer::RemoteAnnouncer(const RemoteController &remote, Options options, QObject *parent)
    : QObject(parent), m_remote(remote), m_options(std::move(options))
{
    if (!m_options.address)
        m_options.address = [] { return remote::_local_ip(); };
    if (m_options.qr_path.isEmpty())
        m_options.qr_path = QDir(app_dir()).filePath(QStringLiteral("remote-qr.png"));
    m_timer = new QTimer(this);
    m_timer->setInterval(m_options.check_ms);
    connect(m_timer, &QTimer::timeout, this, &RemoteAnnouncer::check);
}

bool RemoteAnnouncer::stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void RemoteAnnouncer::start()
{
    m_address = m_options.address();
    announce();
    m_timer->start();
}

void RemoteAnnouncer::check()
{
    const QString now = m_options.address();
    if (now == m_address)
        return;
    m_address = now;
    announce();
}

void RemoteAnnouncer::announce()
{
    const QString url = m_remote.page_url(m_address);
    write_qr(url);
    if (m_options.terminal || m_remote.open_access()) {
        log_line(QStringLiteral("[Remote] ") + url);
        return;
    }
    log_line(QStringLiteral("[Remote] %1 (its key is not printed here: scan the QR image %2 or "
                            "run velmora --remote-address; the key is kept in %3; both files are "
                            "readable by this user only)")
                 .arg(remote::page_address(m_address, m_remote.server_port(), {}),
                      QDir::toNativeSeparators(m_options.qr_path),
                      QDir::toNativeSeparators(m_remote.key_path())));
}

void RemoteAnnouncer::write_qr(const QString &url)
{
    const QImage image = remote::qr_image(url, QR_WIDTH);
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        log_line(QStringLiteral("[Remote] The QR code could not be drawn"));
        return;
    }
    try {
        // It carries the key: written whole, for the user only.
        spotify::write_private_file(m_options.qr_path, png);
    } catch (const spotify::SpotifyError &e) {
        log_line(QStringLiteral("[Remote] The QR code could not be saved: ") + e.text());
    }
}
