#pragma once

#include "spotify/spotify_token.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <optional>

namespace spotify {

// The sign-in side of the Spotify client: the authorization-code flow with PKCE, the token
// exchange and renewal, and the token cache file. It never opens a browser itself.
//
// A new authorizer is built for every sign-in and every reconnect. Its PKCE verifier and
// `state` are random per instance. Network calls block for at most `timeout_ms` and belong
// on worker threads; token reads and renewals are safe from several threads at once.
class SpotifyAuthorizer
{
public:
    struct Config
    {
        QString client_id;
        QString client_secret; // optional; sent to the token service when set, never printed
        QString redirect_uri;
        QString scope;
        QString cache_path;
        QString accounts_base; // "https://accounts.spotify.com" or a test server
        int timeout_ms = 10000;
    };

    explicit SpotifyAuthorizer(Config config);

    // Spotify's consent page for the scopes, carrying the PKCE challenge and `state()`.
    QUrl authorize_url() const;
    // The random value that the callback must carry back.
    QString state() const { return _state; }

    // Exchanges an authorization code (the cache is not consulted) and writes the cache.
    // Throws SpotifyError. Worker threads only.
    void exchange_code(const QString &code);

    // Reads the cache file and makes its token the current one. Nothing when there is no file;
    // throws SpotifyError when the file cannot be read or holds no token.
    std::optional<SpotifyToken> cached_token();

    // True when the token's access has expired (or ends within the next `margin_s` seconds).
    static bool is_token_expired(const SpotifyToken &token, qint64 margin_s = 60);

    // The access token for a Web API call; renews it first when it has expired. Throws.
    QString access_token();
    // After the Web API rejected `rejected` (401): renews the token unless another thread has
    // already done so. Throws SpotifyError when renewal is impossible or fails.
    void renew_after_reject(const QString &rejected);
    // Renews the current token with its refresh token and writes the cache. Throws
    // SpotifyGrantRevoked when the service refuses the refresh token for good, else SpotifyError.
    void refresh();

    // Stops every network call in flight and for good, and never writes the cache again
    // (used on disconnect and shutdown). Any thread.
    void cancel();

    SpotifyToken token() const;

private:
    SpotifyToken _post_token(const QByteArray &form, const SpotifyToken *previous);
    void _store(const SpotifyToken &token);

    const Config _config;
    QString _verifier;
    QString _state;
    std::atomic<bool> _cancelled {false};
    mutable std::mutex _token_mutex; // guards _token (held briefly)
    std::mutex _refresh_mutex; // one renewal at a time (held across the network call)
    std::mutex _store_mutex; // the cancel check and the cache write happen as one step
    SpotifyToken _token;
};

} // namespace spotify
