#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <memory>
#include <optional>

namespace spotify {

class SpotifyAuthorizer;
struct HttpResponse;

// The Web API side of the Spotify client: the playback state and the four transport calls.
// Every call carries the authorizer's token, renews it once after a 401, blocks for at most
// `timeout_ms`, and throws SpotifyError on any failure (network, 4xx, 5xx). After a 429 the
// calls fail at once, without a request, until the Retry-After time has passed.
// Safe for overlapping calls from several worker threads; never call it on the GUI thread.
class SpotifyApi
{
public:
    SpotifyApi(std::shared_ptr<SpotifyAuthorizer> auth, QString api_base, int timeout_ms);

    // The user's playback state; nothing when nothing is playing (204 or an empty body).
    std::optional<nlohmann::json> current_playback();
    void pause_playback();
    void start_playback(); // resumes on the active device: no context, no position
    void next_track();
    void previous_track();

    // Aborts calls in flight and fails every later one; the authorizer stops writing the
    // token cache. Any thread.
    void close();

private:
    HttpResponse _call(const QByteArray &method, const QString &path);

    std::shared_ptr<SpotifyAuthorizer> _auth;
    const QString _api_base;
    const int _timeout_ms;
    std::atomic<bool> _closed {false};
    std::atomic<qint64> _blocked_until_ms {0}; // after a 429, in ms since the epoch
};

} // namespace spotify
