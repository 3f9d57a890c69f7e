#include "spotify/spotify_api.h"

#include "spotify/spotify_authorizer.h"
#include "spotify/spotify_error.h"
#include "spotify/sync_http.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

namespace spotify {

namespace {

constexpr qint64 MAX_RETRY_AFTER_S = 3600; // a bigger Retry-After is taken as an hour

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

SpotifyApi::SpotifyApi(std::shared_ptr<SpotifyAuthorizer> auth, QString api_base, int timeout_ms)
    : _auth(std::move(auth)), _api_base(std::move(api_base)), _timeout_ms(timeout_ms)
{ }

std::optional<nlohmann::json> SpotifyApi::current_playback()
{
    const HttpResponse r = _call("GET", QStringLiteral("/v1/me/player"));
    if (r.status == 204 || r.body.trimmed().isEmpty())
        return std::nullopt;
    nlohmann::json state = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (state.is_discarded())
        throw SpotifyError(QStringLiteral("unreadable playback state"));
    if (state.is_null())
        return std::nullopt;
    return state;
}

void SpotifyApi::pause_playback()
{
    _call("PUT", QStringLiteral("/v1/me/player/pause"));
}

void SpotifyApi::start_playback()
{
    _call("PUT", QStringLiteral("/v1/me/player/play"));
}

void SpotifyApi::next_track()
{
    _call("POST", QStringLiteral("/v1/me/player/next"));
}

void SpotifyApi::previous_track()
{
    _call("POST", QStringLiteral("/v1/me/player/previous"));
}

void SpotifyApi::close()
{
    _closed = true;
    _auth->cancel();
}

HttpResponse SpotifyApi::_call(const QByteArray &method, const QString &path)
{
    HttpResponse r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (_closed)
            throw SpotifyError(QStringLiteral("disconnected"));
        if (now_ms() < _blocked_until_ms)
            throw SpotifyError(QStringLiteral("rate limited by the Web API"));

        const QString token = _auth->access_token();
        HttpRequest req;
        req.method = method;
        req.url = QUrl(_api_base + path);
        req.headers.emplaceBack("Authorization", "Bearer " + token.toUtf8());
        if (method != "GET")
            req.headers.emplaceBack("Content-Length", "0");
        req.timeout_ms = _timeout_ms;
        req.cancel = &_closed;
        r = http_call(req);

        if (r.status == 401 && attempt == 0) {
            _auth->renew_after_reject(token);
            continue;
        }
        break;
    }
    if (r.status == 0)
        throw SpotifyError(QStringLiteral("Web API: %1").arg(r.error));
    if (r.status == 429) {
        bool ok = false;
        qint64 wait_s = r.retry_after.trimmed().toLongLong(&ok);
        if (!ok || wait_s < 1)
            wait_s = 1;
        _blocked_until_ms = now_ms() + std::min(wait_s, MAX_RETRY_AFTER_S) * 1000;
    }
    if (!r.ok())
        throw SpotifyError(QStringLiteral("HTTP %1 from the Web API").arg(r.status));
    return r;
}

} // namespace spotify
