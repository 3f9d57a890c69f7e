#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <mutex>
#include <set>

class QThread;

// A local stand-in for Spotify's accounts service and Web API on 127.0.0.1, on its own thread
// (the client's calls block their worker while the test's thread runs the callback server).
// Speaks: GET /authorize (302 to the redirect URI with code and state, PKCE S256 recorded),
// POST /api/token (authorization_code with code_verifier check, refresh_token with rotation),
// GET /v1/me/player, PUT /v1/me/player/pause and /play, POST /v1/me/player/next and /previous.
// Web API calls need a current access token (else 401).
class FakeSpotifyServer
{
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    enum class AuthorizeMode { Grant, Deny, WrongState };

    FakeSpotifyServer();
    ~FakeSpotifyServer();

    QString base() const;

    // The answer of GET /v1/me/player (defaults to 204).
    void set_player(int status, const QByteArray &body = {}, const QByteArray &retry_after = {});
    // The status of the four transport calls (defaults to 204).
    void set_command_status(int status);
    // While set, Web API requests are never answered.
    void set_hang(bool hang);
    // Delay before answering Web API requests, and token requests.
    void set_delay_ms(int ms);
    void set_token_delay_ms(int ms);
    // While set, token requests are never answered (the accounts service out of reach).
    void set_token_down(bool down);
    void set_authorize_mode(AuthorizeMode mode);
    // Every access token issued so far is rejected from now on (refresh tokens stay valid).
    void expire_access_tokens();
    // Issues a token pair without a sign-in, for a prepared cache file.
    QPair<QString, QString> issue_tokens();
    void revoke_refresh_tokens();
    // Serves `bytes` for GET `path` (a cover image, say).
    void set_file(const QString &path, const QByteArray &bytes);

    QList<Request> requests() const;
    int count(const QByteArray &method, const QString &path) const;
    void clear_requests();

    // Used by the server thread.
    struct State;
    QByteArray handle(const Request &r, int *delay_ms, bool *hang);

private:
    std::shared_ptr<State> _state;
    QThread *_thread = nullptr;
    QObject *_listener = nullptr;
    quint16 _port = 0;
};
