#pragma once

#include "spotify/spotify_token.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace spotify {

class HttpClient;

// The sign-in side of the Spotify client: the authorization-code flow with PKCE, the token
// exchange and renewal, and the token cache file. It never opens a browser itself.
//
// A new authorizer is built for every sign-in and every reconnect. Its PKCE verifier and
// `state` are random per instance. GUI thread only. Network steps return at once; their `done`
// runs later on the GUI thread (at once when the step cannot start), unless cancel() comes
// first. Each network call fails when no byte moves for `timeout_ms`.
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

    // How a network step ended: `error` is empty on success and fit to print otherwise;
    // `revoked` when the service refused the refresh token for good (only a new sign-in helps).
    struct Outcome
    {
        QString error;
        bool revoked = false;
        bool ok() const { return error.isEmpty(); }
    };
    using Done = std::function<void(const Outcome &)>;
    // The access token, or an empty token and the error.
    using TokenDone = std::function<void(const QString &token, const QString &error)>;

    // `http` must outlive the authorizer.
    SpotifyAuthorizer(Config config, HttpClient &http);
    ~SpotifyAuthorizer();
    SpotifyAuthorizer(const SpotifyAuthorizer &) = delete;
    SpotifyAuthorizer &operator=(const SpotifyAuthorizer &) = delete;

    // Spotify's consent page for the scopes, carrying the PKCE challenge and `state()`. Throws
    // SpotifyError for an unusable accounts service address.
    QUrl authorize_url() const;
    // The random value that the callback must carry back.
    QString state() const { return _state; }

    // Exchanges an authorization code (the cache is not consulted) and writes the cache.
    void exchange_code(const QString &code, Done done);

    // Reads the cache file and makes its token the current one. Nothing when there is no file;
    // throws SpotifyError when the file cannot be read or holds no token.
    std::optional<SpotifyToken> cached_token();

    // True when the token's access has expired (or ends within the next `margin_s` seconds).
    static bool is_token_expired(const SpotifyToken &token, qint64 margin_s = 60);

    // The access token for a Web API call; renews it first when it has expired.
    void access_token(TokenDone done);
    // After the Web API rejected `rejected` (401): renews the token unless it has already been
    // replaced; joins a renewal already under way.
    void renew_after_reject(const QString &rejected, Done done);
    // Renews the current token with its refresh token and writes the cache; joins a renewal
    // already under way.
    void refresh(Done done);

    // Aborts every network call in flight and for good (their `done` never runs), and never
    // writes the cache again (used on disconnect and shutdown).
    void cancel();

    SpotifyToken token() const { return _token; }

private:
    void _post_token(const QByteArray &form, std::optional<SpotifyToken> previous, Done done);
    // Makes `token` the current one and writes the cache; the error text, empty on success.
    QString _store(const SpotifyToken &token);
    void _end_refresh(const Outcome &outcome);

    const Config _config;
    HttpClient &_http;
    QString _verifier;
    QString _state;
    bool _cancelled = false;
    SpotifyToken _token;
    std::vector<Done> _refresh_waiters; // not empty while a renewal is under way
};

} // namespace spotify
