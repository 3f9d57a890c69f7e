#include "platform/app_settings.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace app_settings {

QString value(const char *env_name, const QString &ini_key, const QString &fallback)
{
    if (const char *v = std::getenv(env_name); v && *v)
        return QString::fromLocal8Bit(v);
    const QSettings ini(QDir(app_dir()).filePath(QStringLiteral("settings.ini")),
                        QSettings::IniFormat);
    // Trimming makes a blank entry count as missing, so the fallback applies. The environment text
    // above is returned untrimmed.
    const QString s = ini.value(ini_key).toString().trimmed();
    return s.isEmpty() ? fallback : s;
}

QString spotify_client_id()
{
    return value("VELMORA_SPOTIFY_CLIENT_ID", QStringLiteral("spotify/client_id"));
}

QString spotify_client_secret()
{
    return value("VELMORA_SPOTIFY_CLIENT_SECRET", QStringLiteral("spotify/client_secret"));
}

QString spotify_accounts_base()
{
    return value("VELMORA_SPOTIFY_ACCOUNTS_BASE", QStringLiteral("spotify/accounts_base"),
                 QStringLiteral("https://accounts.spotify.com"));
}

QString spotify_api_base()
{
    return value("VELMORA_SPOTIFY_API_BASE", QStringLiteral("spotify/api_base"),
                 QStringLiteral("https://api.spotify.com"));
}

QString product_site()
{
    return value("VELMORA_PRODUCT_SITE", QStringLiteral("web/product_site"),
                 QStringLiteral("https://velmora.app"));
}

QString help_url()
{
    // Worked out even when an override wins; it becomes a file URL below because the getter
    // returns URL text.
    const QString local = user_guide_path();
    return value("VELMORA_HELP_URL", QStringLiteral("web/help_url"),
                 QUrl::fromLocalFile(local).toString());
}

QString cable_download_url()
{
    return value("VELMORA_CABLE_DOWNLOAD_URL", QStringLiteral("web/cable_download_url"),
                 QStringLiteral("https://vb-audio.com/Cable/"));
}

QString probe_address()
{
    return value("VELMORA_PROBE_ADDRESS", QStringLiteral("remote/probe_address"),
                 QStringLiteral("8.8.8.8"));
}

int remote_port()
{
    bool ok = false;
    // Unset or non-numeric text leaves ok false, and 70000 parses but fails the range, so both end
    // as 7171.
    const int port = value("VELMORA_REMOTE_PORT", QStringLiteral("remote/port")).toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 7171;
}

int aux_latency_ms()
{
    bool ok = false;
    const int ms = value("VELMORA_AUX_LATENCY_MS", QStringLiteral("aux_latency_ms")).toInt(&ok);
    return ok ? std::clamp(ms, AUX_LATENCY_MIN_MS, AUX_LATENCY_MAX_MS) : AUX_LATENCY_DEFAULT_MS;
}

bool remote_open_lan()
{
    // Unset gives an empty string, which matches none of the words and so reads as false.
    const QString v = value("VELMORA_REMOTE_OPEN_LAN", QStringLiteral("remote_open_lan")).toLower();
    return v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes")
        || v == QLatin1String("on");
}

} // namespace app_settings
