#pragma once

#include <QString>

namespace remote {

// The remote control's access key: 128 bits from the system's random source, written as
// base64url without padding (22 characters). Kept in "remote_key" in the application folder,
// readable and writable by the user only. The key is a credential: nothing here prints it, and
// callers never log it. GUI thread.
class RemoteKey
{
public:
    // path: the key file; empty means "remote_key" in the application folder.
    explicit RemoteKey(QString path = {});

    // The key kept in the file; when the file is missing a new key is made and saved. A file
    // that holds no well-formed key is moved aside as "remote_key.unreadable-<date>-<time>"
    // (as config.json's unusable copies are) before a new key replaces it, and one line on
    // standard output says so; when it cannot be moved it is left alone and the new key serves
    // this run only. A key that cannot be saved still serves this run (one line says so).
    // No line ever holds the key.
    QString load_or_create();
    // The key kept in the file, or empty text when there is none or it is not well formed.
    // Changes nothing.
    QString load() const;
    // Makes a new key at once and saves it in place of the old one.
    QString renew();

    QString path() const { return _path; }

    static QString generate();
    static bool well_formed(const QString &key);

private:
    void _save(const QString &key) const;
    // Moves the file aside; its new path, or empty text when it could not be moved.
    QString _keep_aside() const;

    QString _path;
};

} // namespace remote
