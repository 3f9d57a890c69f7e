#include "spotify/spotify_authorizer.h"

#include "spotify/private_file.h"
#include "spotify/spotify_error.h"
#include "spotify/sync_http.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

namespace spotify {

namespace {

QString random_text(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    s.reserve(length);
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < length; ++i)
        s.append(QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]));
    return s;
}

qint64 now_s()
{
    return QDateTime::currentSecsSinceEpoch();
}

QByteArray form_encode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[k, v] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

// The accounts service's own error name ("invalid_grant" and the like); never a token.
QString error_name(const HttpResponse &r)
{
    const nlohmann::json j = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string())
        return QString::fromStdString(j["error"].get<std::string>());
    return {};
}

QString service_error(const HttpResponse &r)
{
    const QString name = error_name(r);
    return name.isEmpty()
        ? QStringLiteral("HTTP %1 from the accounts service").arg(r.status)
        : QStringLiteral("HTTP %1 from the accounts service (%2)").arg(r.status).arg(name.left(64));
}

} // namespace

SpotifyAuthorizer::SpotifyAuthorizer(Config config)
    : _config(std::move(config)), _verifier(random_text(64)), _state(random_text(24))
{ }

QUrl SpotifyAuthorizer::authorize_url() const
{
    const QByteArray challenge
        = QCryptographicHash::hash(_verifier.toLatin1(), QCryptographicHash::Sha256)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url(_config.accounts_base + QStringLiteral("/authorize"));
    url.setQuery(QString::fromLatin1(form_encode({
                     {QStringLiteral("client_id"), _config.client_id},
                     {QStringLiteral("response_type"), QStringLiteral("code")},
                     {QStringLiteral("redirect_uri"), _config.redirect_uri},
                     {QStringLiteral("scope"), _config.scope},
                     {QStringLiteral("state"), _state},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                     {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
                 })),
                 QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw SpotifyError(QStringLiteral("invalid accounts service address"));
    return url;
}

void SpotifyAuthorizer::exchange_code(const QString &code)
{
    const QByteArray form = form_encode({
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), _config.redirect_uri},
        {QStringLiteral("client_id"), _config.client_id},
        {QStringLiteral("code_verifier"), _verifier},
    });
    _store(_post_token(form, nullptr));
}

std::optional<SpotifyToken> SpotifyAuthorizer::cached_token()
{
    QFile f(_config.cache_path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw SpotifyError(QStringLiteral("cannot read the token cache: %1").arg(f.errorString()));
    const SpotifyToken t = SpotifyToken::from_cache_text(f.read(64 * 1024));
    std::lock_guard lock(_token_mutex);
    _token = t;
    return t;
}

bool SpotifyAuthorizer::is_token_expired(const SpotifyToken &token, qint64 margin_s)
{
    return token.expires_at - margin_s <= now_s();
}

QString SpotifyAuthorizer::access_token()
{
    SpotifyToken t = token();
    if (is_token_expired(t)) {
        renew_after_reject(t.access_token);
        t = token();
    }
    if (t.access_token.isEmpty())
        throw SpotifyError(QStringLiteral("not signed in"));
    return t.access_token;
}

void SpotifyAuthorizer::renew_after_reject(const QString &rejected)
{
    std::lock_guard renewing(_refresh_mutex);
    if (token().access_token != rejected)
        return; // another thread renewed it meanwhile
    refresh();
}

void SpotifyAuthorizer::refresh()
{
    const SpotifyToken old = token();
    if (old.refresh_token.isEmpty())
        throw SpotifyError(QStringLiteral("the token has expired and cannot be renewed"));
    const QByteArray form = form_encode({
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), old.refresh_token},
        {QStringLiteral("client_id"), _config.client_id},
    });
    _store(_post_token(form, &old));
}

void SpotifyAuthorizer::cancel()
{
    _cancelled = true;
    std::lock_guard wait_for_write(_store_mutex); // a write already under way finishes first
}

SpotifyToken SpotifyAuthorizer::token() const
{
    std::lock_guard lock(_token_mutex);
    return _token;
}

SpotifyToken SpotifyAuthorizer::_post_token(const QByteArray &form, const SpotifyToken *previous)
{
    HttpRequest req;
    req.method = "POST";
    req.url = QUrl(_config.accounts_base + QStringLiteral("/api/token"));
    req.headers.emplaceBack("Content-Type", "application/x-www-form-urlencoded");
    if (!_config.client_secret.isEmpty()) {
        const QByteArray basic = (_config.client_id + u':' + _config.client_secret).toUtf8();
        req.headers.emplaceBack("Authorization", "Basic " + basic.toBase64());
    }
    req.body = form;
    req.timeout_ms = _config.timeout_ms;
    req.cancel = &_cancelled;
    const HttpResponse r = http_call(req);
    if (r.status == 0)
        throw SpotifyError(QStringLiteral("accounts service: %1").arg(r.error));
    if (r.status == 400 && error_name(r) == u"invalid_grant")
        throw SpotifyGrantRevoked(service_error(r));
    if (!r.ok())
        throw SpotifyError(service_error(r));
    return SpotifyToken::from_token_answer(r.body, now_s(), previous);
}

void SpotifyAuthorizer::_store(const SpotifyToken &token)
{
    std::lock_guard storing(_store_mutex);
    if (_cancelled)
        throw SpotifyError(QStringLiteral("cancelled"));
    {
        std::lock_guard lock(_token_mutex);
        _token = token;
    }
    write_private_file(_config.cache_path, token.to_cache_text());
}

} // namespace spotify
