/*
 * Obtains and renews OAuth tokens with form posts to the accounts service, and keeps the current
 * token in memory and in the cache file. authorize_url() and exchange_code() must be called on the
 * same instance, since they share its verifier. Both the exchange and the renewal go through
 * _post_token, which parses the answer and hands it to _store. Callers who need a renewal are
 * queued in _refresh_waiters, so one request serves them all and _end_refresh gives them the same
 * outcome. After cancel() no post starts and nothing is stored.
 */
#include "spotify/spotify_authorizer.h"

#include "spotify/http_client.h"
#include "spotify/private_file.h"
#include "spotify/spotify_error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <utility>

namespace spotify {

namespace {

// Draws from the operating system's generator, because the results must be hard to predict. sizeof
// counts the closing NUL, so the bound is 62 and the index runs from 0 to 61.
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

// Percent-encodes names and values so that '&' and '=' inside them cannot split a field: {"a b",
// "c&d"} becomes a%20b=c%26d.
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
    // The name comes from the network, so at most 64 characters of it reach the message.
    return name.isEmpty()
        ? QStringLiteral("HTTP %1 from the accounts service").arg(r.status)
        : QStringLiteral("HTTP %1 from the accounts service (%2)").arg(r.status).arg(name.left(64));
}

} // namespace

SpotifyAuthorizer::SpotifyAuthorizer(Config config, HttpClient &http)
    : _config(std::move(config)), _http(http), _verifier(random_text(64)), _state(random_text(24))
{ }

SpotifyAuthorizer::~SpotifyAuthorizer()
{
    _http.cancel(this);
}

QUrl SpotifyAuthorizer::authorize_url() const
{
    // Only the hash travels through the browser; the verifier itself is sent later, with the code.
    // The 32 hash bytes give 43 characters once the padding is dropped.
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

void SpotifyAuthorizer::exchange_code(const QString &code, Done done)
{
    const QByteArray form = form_encode({
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), _config.redirect_uri},
        {QStringLiteral("client_id"), _config.client_id},
        {QStringLiteral("code_verifier"), _verifier},
    });
    _post_token(form, std::nullopt, std::move(done));
}

std::optional<SpotifyToken> SpotifyAuthorizer::cached_token()
{
    QFile f(_config.cache_path);
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw SpotifyError(QStringLiteral("cannot read the token cache: %1").arg(f.errorString()));
    // Reads at most 64 KiB. If parsing throws, _token keeps its former value.
    _token = SpotifyToken::from_cache_text(f.read(64 * 1024));
    return _token;
}

bool SpotifyAuthorizer::is_token_expired(const SpotifyToken &token, qint64 margin_s)
{
    // With the default margin a token that expires at 1000 counts as expired from 940 on, which
    // leaves time for the call to arrive.
    return token.expires_at - margin_s <= now_s();
}

void SpotifyAuthorizer::access_token(TokenDone done)
{
    // Reads _token when it runs, not when it is made, so after a renewal it hands out the new
    // token.
    const auto finish = [this, done = std::move(done)](const Outcome &outcome) {
        if (!outcome.ok())
            done({}, outcome.error);
        else if (_token.access_token.isEmpty())
            done({}, QStringLiteral("not signed in"));
        else
            done(_token.access_token, {});
    };
    // Passing the current token makes the comparison in renew_after_reject equal, so a renewal is
    // started or joined.
    if (is_token_expired(_token))
        renew_after_reject(_token.access_token, finish);
    else
        finish({});
}

void SpotifyAuthorizer::renew_after_reject(const QString &rejected, Done done)
{
    if (_refresh_waiters.empty() && _token.access_token != rejected) {
        done({}); // renewed meanwhile
        return;
    }
    refresh(std::move(done));
}

void SpotifyAuthorizer::refresh(Done done)
{
    // Queued before anything else, because a non-empty list is what marks a renewal as under way.
    // Each way out must reach _end_refresh or cancel(), or later callers would wait for ever.
    _refresh_waiters.push_back(std::move(done));
    if (_refresh_waiters.size() > 1)
        return; // joins the renewal under way
    if (_token.refresh_token.isEmpty()) {
        _end_refresh({QStringLiteral("the token has expired and cannot be renewed")});
        return;
    }
    const QByteArray form = form_encode({
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), _token.refresh_token},
        {QStringLiteral("client_id"), _config.client_id},
    });
    _post_token(form, _token, [this](const Outcome &outcome) { _end_refresh(outcome); });
}

void SpotifyAuthorizer::_end_refresh(const Outcome &outcome)
{
    // The list is emptied before the callbacks run: one of them may call refresh() again, which
    // must start a new renewal and not change the list being walked.
    const std::vector<Done> waiters = std::exchange(_refresh_waiters, {});
    for (const Done &done : waiters)
        done(outcome);
}

void SpotifyAuthorizer::cancel()
{
    _cancelled = true;
    _refresh_waiters.clear();
    _http.cancel(this);
}

void SpotifyAuthorizer::_post_token(const QByteArray &form, std::optional<SpotifyToken> previous,
                                    Done done)
{
    if (_cancelled) {
        done({QStringLiteral("cancelled")});
        return;
    }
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
    _http.send(
        req, this,
        [this, previous = std::move(previous), done = std::move(done)](const HttpResponse &r) {
            if (r.status == 0)
                return done({QStringLiteral("accounts service: %1").arg(r.error)});
            // Only this pair sets `revoked`; a 500 or a network failure leaves it false, so the
            // caller may try again.
            if (r.status == 400 && error_name(r) == u"invalid_grant")
                return done({service_error(r), true});
            if (!r.ok())
                return done({service_error(r)});
            try {
                const SpotifyToken token = SpotifyToken::from_token_answer(
                    r.body, now_s(), previous ? &*previous : nullptr);
                done({_store(token)});
            } catch (const std::exception &e) {
                done({QString::fromStdString(e.what())});
            }
        });
}

QString SpotifyAuthorizer::_store(const SpotifyToken &token)
{
    if (_cancelled)
        return QStringLiteral("cancelled");
    // Set before the write, so a failed write reports an error while the new token stays current
    // in memory.
    _token = token;
    try {
        write_private_file(_config.cache_path, token.to_cache_text());
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

} // namespace spotify
