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
    : QObject(parent), _remote(remote), _options(std::move(options))
{
    if (!_options.address)
        _options.address = [] { return remote::_local_ip(); };
    if (_options.qr_path.isEmpty())
        _options.qr_path = QDir(app_dir()).filePath(QStringLiteral("remote-qr.png"));
    _timer = new QTimer(this);
    _timer->setInterval(_options.check_ms);
    connect(_timer, &QTimer::timeout, this, &RemoteAnnouncer::check);
}

bool RemoteAnnouncer::stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void RemoteAnnouncer::start()
{
    _address = _options.address();
    announce();
    _timer->start();
}

void RemoteAnnouncer::check()
{
    const QString now = _options.address();
    if (now == _address)
        return;
    _address = now;
    announce();
}

void RemoteAnnouncer::announce()
{
    const QString url = _remote.page_url(_address);
    write_qr(url);
    if (_options.terminal || _remote.open_access()) {
        log_line(QStringLiteral("[Remote] ") + url);
        return;
    }
    log_line(QStringLiteral("[Remote] %1 (its key is not printed here: scan the QR image %2 or "
                            "run velmora --remote-address; the key is kept in %3; both files are "
                            "readable by this user only)")
                 .arg(remote::page_address(_address, _remote.server_port(), {}),
                      QDir::toNativeSeparators(_options.qr_path),
                      QDir::toNativeSeparators(_remote.key_path())));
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
        spotify::write_private_file(_options.qr_path, png);
    } catch (const spotify::SpotifyError &e) {
        log_line(QStringLiteral("[Remote] The QR code could not be saved: ") + e.text());
    }
}
