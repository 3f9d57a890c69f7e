/*
 * Sends each player command as an HTTP request in three stages: _call checks whether the call may
 * start and asks the authorizer for a token, _send builds the request, and _answered turns the
 * response into an error text or a result. A 401 on the first attempt sends the call back to _call
 * with attempt 1. A 429 sets _blocked_until_ms, which _call consults for later calls on the same
 * object. close() sets _closed before it cancels, and both _call and _send test that flag.
 */
#include "spotify/spotify_api.h"

#include "spotify/http_client.h"
#include "spotify/spotify_authorizer.h"

#include <QDateTime>

#include <algorithm>

namespace spotify {

namespace {

constexpr qint64 MAX_RETRY_AFTER_S = 3600; // a bigger Retry-After is taken as an hour

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

SpotifyApi::SpotifyApi(std::shared_ptr<SpotifyAuthorizer> auth, HttpClient &http, QString api_base,
                       int timeout_ms)
    : _auth(std::move(auth)), _http(http), _api_base(std::move(api_base)), _timeout_ms(timeout_ms)
{ }

SpotifyApi::~SpotifyApi()
{
    // The response handler in _send holds a bare `this`, so it must be dropped before the object
    // goes.
    _http.cancel(this);
}

void SpotifyApi::current_playback(StateDone done)
{
    _call("GET", QStringLiteral("/v1/me/player"),
          [done = std::move(done)](const QString &error, const HttpResponse &r) {
              if (!error.isEmpty())
                  return done(error, std::nullopt);
              if (r.status == 204 || r.body.trimmed().isEmpty())
                  return done({}, std::nullopt);
              // With exceptions off, bad JSON yields a discarded value, so the parser throws
              // nothing through the HTTP callback.
              nlohmann::json state = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
              if (state.is_discarded())
                  return done(QStringLiteral("unreadable playback state"), std::nullopt);
              if (state.is_null())
                  return done({}, std::nullopt);
              done({}, state);
          });
}

namespace {

auto error_only(SpotifyApi::Done done)
{
    return [done = std::move(done)](const QString &error, const HttpResponse &) { done(error); };
}

} // namespace

void SpotifyApi::pause_playback(Done done)
{
    _call("PUT", QStringLiteral("/v1/me/player/pause"), error_only(std::move(done)));
}

void SpotifyApi::start_playback(Done done)
{
    _call("PUT", QStringLiteral("/v1/me/player/play"), error_only(std::move(done)));
}

void SpotifyApi::next_track(Done done)
{
    _call("POST", QStringLiteral("/v1/me/player/next"), error_only(std::move(done)));
}

void SpotifyApi::previous_track(Done done)
{
    _call("POST", QStringLiteral("/v1/me/player/previous"), error_only(std::move(done)));
}

void SpotifyApi::close()
{
    _closed = true;
    _http.cancel(this);
    _auth->cancel();
}

void SpotifyApi::_call(const QByteArray &method, const QString &path, Answer answer, int attempt)
{
    if (_closed)
        return answer(QStringLiteral("disconnected"), {});
    if (now_ms() < _blocked_until_ms)
        return answer(QStringLiteral("rate limited by the Web API"), {});
    // The authorizer may outlive this API (a renewal it shares): its answer checks that the API
    // is still there.
    _auth->access_token([weak = weak_from_this(), method, path, answer = std::move(answer),
                         attempt](const QString &token, const QString &error) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!error.isEmpty())
            return answer(error, {});
        self->_send(method, path, token, answer, attempt);
    });
}

void SpotifyApi::_send(const QByteArray &method, const QString &path, const QString &token,
                       Answer answer, int attempt)
{
    // Tested again because close() may have come while the token was being renewed.
    if (_closed)
        return answer(QStringLiteral("disconnected"), {});
    HttpRequest req;
    req.method = method;
    req.url = QUrl(_api_base + path);
    req.headers.emplaceBack("Authorization", "Bearer " + token.toUtf8());
    // The PUT and POST calls carry no body, so the zero length is stated explicitly.
    if (method != "GET")
        req.headers.emplaceBack("Content-Length", "0");
    req.timeout_ms = _timeout_ms;
    _http.send(req, this,
               [this, method, path, token, answer = std::move(answer), attempt](
                   const HttpResponse &r) { _answered(r, method, path, token, answer, attempt); });
}

void SpotifyApi::_answered(const HttpResponse &r, const QByteArray &method, const QString &path,
                           const QString &token, const Answer &answer, int attempt)
{
    // The rejected token goes along so that several calls refused with the same token share one
    // renewal. On attempt 1 another 401 falls through and is reported as HTTP 401, which ends the
    // loop.
    if (r.status == 401 && attempt == 0) {
        _auth->renew_after_reject(
            token, [weak = weak_from_this(), method, path, answer](const auto &outcome) {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (!outcome.ok())
                    return answer(outcome.error, {});
                self->_call(method, path, answer, 1);
            });
        return;
    }
    // No HTTP status arrived, so the text comes from the transport error.
    if (r.status == 0)
        return answer(QStringLiteral("Web API: %1").arg(r.error), r);
    // A missing or non-numeric Retry-After counts as 1 s; "120" blocks for 120000 ms and "7200" is
    // cut to 3600 s. The cut comes before the multiplication, so a huge value cannot overflow. The
    // call itself still fails below as HTTP 429.
    if (r.status == 429) {
        bool ok = false;
        qint64 wait_s = r.retry_after.trimmed().toLongLong(&ok);
        if (!ok || wait_s < 1)
            wait_s = 1;
        _blocked_until_ms = now_ms() + std::min(wait_s, MAX_RETRY_AFTER_S) * 1000;
    }
    if (!r.ok())
        return answer(QStringLiteral("HTTP %1 from the Web API").arg(r.status), r);
    answer({}, r);
}

} // namespace spotify
