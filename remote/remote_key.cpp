#include "remote/remote_key.h"

#include "audio/base/log_line.h"
#include "platform/app_paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <array>
#include <cstdio>

namespace remote {

namespace {

constexpr auto OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr int KEY_BYTES = 16;
constexpr int KEY_CHARS = 22; // base64 of 16 bytes without its two padding characters

} // namespace

RemoteKey::RemoteKey(QString path)
    : _path(path.isEmpty() ? QDir(app_dir()).filePath(QStringLiteral("remote_key"))
                           : std::move(path))
{ }

QString RemoteKey::generate()
{
    // QRandomGenerator::system() reads the operating system's random source (getrandom).
    std::array<quint32, KEY_BYTES / 4> words {};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), KEY_BYTES);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool RemoteKey::well_formed(const QString &key)
{
    if (key.size() != KEY_CHARS)
        return false;
    for (QChar c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString RemoteKey::load() const
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString key = QString::fromLatin1(file.read(256)).trimmed();
    return well_formed(key) ? key : QString();
}

QString RemoteKey::load_or_create()
{
    if (!QFileInfo::exists(_path))
        return renew();
    const QString key = load();
    if (!key.isEmpty()) {
        // A file copied in with wider rights is narrowed again.
        if ((QFile::permissions(_path) & ~OWNER_ONLY) != 0)
            QFile::setPermissions(_path, OWNER_ONLY);
        return key;
    }
    // Damaged: phones that scanned the old code are shut out by the new key, so the user is
    // told, and the old file is kept for a look.
    const QString kept = _keep_aside();
    if (kept.isEmpty()) {
        log_line(QStringLiteral("[Remote] The access key file %1 holds no usable key and could not "
                                "be moved aside; it is left as it is and a new key serves this "
                                "run only")
                     .arg(QDir::toNativeSeparators(_path)));
        return generate();
    }
    log_line(QStringLiteral("[Remote] The access key file %1 held no usable key; it is kept as %2 "
                            "and a new key is made (phones need the new QR code)")
                 .arg(QDir::toNativeSeparators(_path), QDir::toNativeSeparators(kept)));
    return renew();
}

QString RemoteKey::_keep_aside() const
{
    // Named as config.json's unusable copies are; moved, so it keeps its owner-only rights.
    const QString stem = _path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString aside = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        if (QFileInfo::exists(aside))
            continue;
        if (!QFile::rename(_path, aside))
            return {};
        QFile::setPermissions(aside, OWNER_ONLY);
        return aside;
    }
    return {};
}

QString RemoteKey::renew()
{
    const QString key = generate();
    _save(key);
    return key;
}

void RemoteKey::_save(const QString &key) const
{
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    // The rights are narrowed before the first byte is written, and the file replaces the old
    // one only once complete.
    const bool ok = file.open(QIODevice::WriteOnly) && file.setPermissions(OWNER_ONLY)
        && file.write(key.toLatin1() + '\n') == key.size() + 1 && file.commit();
    if (!ok) {
        std::printf("[Remote] the access key could not be saved in %s (%s); it is kept for this "
                    "run only\n",
                    qPrintable(QDir::toNativeSeparators(_path)), qPrintable(file.errorString()));
        std::fflush(stdout);
    }
}

} // namespace remote
