#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace spotify {

class HttpClient;
class SpotifyAuthorizer;
struct HttpResponse;

// The Web API side of the Spotify client: the playback state and the four transport calls.
// Every call carries the authorizer's token, renews it once after a 401, fails when no byte
// moves for `timeout_ms`, and reports any failure (network, 4xx, 5xx) as a printable error.
// After a 429 the calls fail at once, without a request, until the Retry-After time has passed.
//
// GUI thread only. Calls return at once; `done` runs later on the GUI thread (at once when the
// call cannot start), unless close() comes first. Build it with std::make_shared.
class SpotifyApi : public std::enable_shared_from_this<SpotifyApi>
{
public:
    // The error text, empty on success.
    using Done = std::function<void(const QString &error)>;
    // The user's playback state; nothing when nothing is playing (204 or an empty body).
    using StateDone
        = std::function<void(const QString &error, const std::optional<nlohmann::json> &state)>;

    // `http` must outlive the API.
    SpotifyApi(std::shared_ptr<SpotifyAuthorizer> auth, HttpClient &http, QString api_base,
               int timeout_ms);
    ~SpotifyApi();
    SpotifyApi(const SpotifyApi &) = delete;
    SpotifyApi &operator=(const SpotifyApi &) = delete;

    void current_playback(StateDone done);
    void pause_playback(Done done);
    void start_playback(Done done); // resumes on the active device: no context, no position
    void next_track(Done done);
    void previous_track(Done done);

    // Aborts the calls in flight (their `done` never runs) and fails every later one; the
    // authorizer stops writing the token cache.
    void close();

private:
    using Answer = std::function<void(const QString &error, const HttpResponse &response)>;
    void _call(const QByteArray &method, const QString &path, Answer answer, int attempt = 0);
    void _send(const QByteArray &method, const QString &path, const QString &token, Answer answer,
               int attempt);
    void _answered(const HttpResponse &r, const QByteArray &method, const QString &path,
                   const QString &token, const Answer &answer, int attempt);

    std::shared_ptr<SpotifyAuthorizer> _auth;
    HttpClient &_http;
    const QString _api_base;
    const int _timeout_ms;
    bool _closed = false;
    qint64 _blocked_until_ms = 0; // after a 429, in ms since the epoch
};

} // namespace spotify
