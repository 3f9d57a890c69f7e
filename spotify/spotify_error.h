#pragma once

#include <QString>

#include <stdexcept>

namespace spotify {

// A failure of the Spotify client: network, accounts service, Web API or the token cache.
// The text is fit to print: it never carries a token or the client secret.
class SpotifyError : public std::runtime_error
{
public:
    explicit SpotifyError(const QString &what) : std::runtime_error(what.toStdString()) { }
    QString text() const { return QString::fromStdString(what()); }
};

// The accounts service refused the refresh token for good (400 "invalid_grant": revoked,
// expired or replaced); only a new sign-in helps.
class SpotifyGrantRevoked : public SpotifyError
{
public:
    using SpotifyError::SpotifyError;
};

} // namespace spotify
