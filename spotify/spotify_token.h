#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace spotify {

// The signed-in user's tokens as the accounts service issued them.
struct SpotifyToken
{
    QString access_token;
    QString refresh_token; // empty when the service gave none
    qint64 expires_at = 0; // seconds since the epoch (UTC) when the access token stops working
    QString scope;

    // The cache file's text form (JSON).
    QByteArray to_cache_text() const;
    // Parses the cache file's text; throws SpotifyError when it is not a token.
    static SpotifyToken from_cache_text(const QByteArray &text);
    // Reads the accounts service's token answer; `previous` supplies the refresh token when the
    // answer carries none. `now` in seconds since the epoch. Throws SpotifyError.
    static SpotifyToken from_token_answer(const QByteArray &body, qint64 now,
                                          const SpotifyToken *previous = nullptr);
};

} // namespace spotify
