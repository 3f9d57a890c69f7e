/*
 * Converts a token between its JSON cache text, the accounts service's JSON answer and the struct
 * in memory. Both readers share one field helper and throw SpotifyError on unusable input, so a
 * token they return has an access token. Expiry is kept as an absolute time, worked out once when
 * the answer arrives.
 */
#include "spotify/spotify_token.h"

#include "spotify/spotify_error.h"

#include <nlohmann/json.hpp>

namespace spotify {

namespace {

// A missing or null field gives an empty text, leaving the caller to decide whether it is
// required; a value of another type throws.
QString text_field(const nlohmann::json &j, const char *key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw SpotifyError(QStringLiteral("token field \"%1\" is not a text").arg(key));
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QByteArray SpotifyToken::to_cache_text() const
{
    const nlohmann::json j = {
        {"access_token", access_token.toStdString()},
        {"refresh_token", refresh_token.toStdString()},
        {"expires_at", expires_at},
        {"scope", scope.toStdString()},
    };
    return QByteArray::fromStdString(j.dump());
}

SpotifyToken SpotifyToken::from_cache_text(const QByteArray &text)
{
    // With exceptions off, malformed text yields a discarded value, which is not an object, so the
    // next check covers both bad JSON and a wrong top-level type.
    const nlohmann::json j = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!j.is_object())
        throw SpotifyError(QStringLiteral("token cache is not readable"));
    SpotifyToken t;
    t.access_token = text_field(j, "access_token");
    t.refresh_token = text_field(j, "refresh_token");
    t.scope = text_field(j, "scope");
    const auto at = j.find("expires_at");
    // A fractional number is accepted and loses its fraction.
    if (at == j.end() || !at->is_number())
        throw SpotifyError(QStringLiteral("token cache has no expiry"));
    t.expires_at = at->get<qint64>();
    if (t.access_token.isEmpty())
        throw SpotifyError(QStringLiteral("token cache holds no token"));
    return t;
}

SpotifyToken SpotifyToken::from_token_answer(const QByteArray &body, qint64 now,
                                             const SpotifyToken *previous)
{
    const nlohmann::json j = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!j.is_object())
        throw SpotifyError(QStringLiteral("unreadable answer from the accounts service"));
    SpotifyToken t;
    t.access_token = text_field(j, "access_token");
    t.refresh_token = text_field(j, "refresh_token");
    t.scope = text_field(j, "scope");
    if (t.access_token.isEmpty())
        throw SpotifyError(QStringLiteral("the accounts service sent no access token"));
    const auto in = j.find("expires_in");
    // Without a numeric lifetime one hour is assumed: now = 1000 gives an expiry of 4600. The
    // caller's now must be in seconds, like expires_in.
    const qint64 expires_in = (in != j.end() && in->is_number()) ? in->get<qint64>() : 3600;
    t.expires_at = now + expires_in;
    // A renewal may leave out the refresh token or scope; the earlier values carry over, or the
    // next renewal would have no token to send.
    if (previous) {
        if (t.refresh_token.isEmpty())
            t.refresh_token = previous->refresh_token;
        if (t.scope.isEmpty())
            t.scope = previous->scope;
    }
    return t;
}

} // namespace spotify
