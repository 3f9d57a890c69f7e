#include "remote/remote_key.h"

#include "platform/app_paths.h"

#include <QByteArray>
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

QString RemoteKey::load_or_create()
{
    QFile file(_path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString key = QString::fromLatin1(file.read(256)).trimmed();
        file.close();
        if (well_formed(key)) {
            // A file copied in with wider rights is narrowed again.
            if ((QFile::permissions(_path) & ~OWNER_ONLY) != 0)
                QFile::setPermissions(_path, OWNER_ONLY);
            return key;
        }
    }
    return renew();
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
