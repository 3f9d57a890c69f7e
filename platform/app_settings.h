#pragma once

#include <QString>

// Values that have no place in config.json and no value built into the program's logic:
// read from "settings.ini" in the application folder, each overridable by an environment
// variable (the variable wins when set and non-empty). Read afresh on every call; any thread.
//
// | getter                  | settings.ini key       | environment variable            |
// | spotify_client_id       | spotify/client_id      | VELMORA_SPOTIFY_CLIENT_ID       |
// | spotify_client_secret   | spotify/client_secret  | VELMORA_SPOTIFY_CLIENT_SECRET   |
// | spotify_accounts_base   | spotify/accounts_base  | VELMORA_SPOTIFY_ACCOUNTS_BASE   |
// | spotify_api_base        | spotify/api_base       | VELMORA_SPOTIFY_API_BASE        |
// | product_site            | web/product_site       | VELMORA_PRODUCT_SITE            |
// | help_url                | web/help_url           | VELMORA_HELP_URL                |
// | cable_download_url      | web/cable_download_url | VELMORA_CABLE_DOWNLOAD_URL      |
// | probe_address           | remote/probe_address   | VELMORA_PROBE_ADDRESS           |
// | remote_open_lan         | remote_open_lan        | VELMORA_REMOTE_OPEN_LAN         |
// | remote_port             | remote/port            | VELMORA_REMOTE_PORT             |
// | aux_latency_ms          | aux_latency_ms         | VELMORA_AUX_LATENCY_MS          |
//
// The client secret is a credential: callers never print or show it.
namespace app_settings {

QString spotify_client_id();
QString spotify_client_secret();
QString spotify_accounts_base(); // default "https://accounts.spotify.com"
QString spotify_api_base();      // default "https://api.spotify.com"
QString product_site();          // default "https://velmora.app"
QString help_url();              // default: the user guide installed beside the executable
QString cable_download_url();    // default "https://vb-audio.com/Cable/"
QString probe_address();         // default "8.8.8.8"

// The remote control without its access key, open to everyone on the network: "true", "1",
// "yes" or "on" (any case); default false.
bool remote_open_lan();

// The remote control's TCP port: 7171 unless set to another number from 1 to 65535.
int remote_port();

// The AUX inputs' common delay from the microphone to the loudspeakers, milliseconds: a number
// from AUX_LATENCY_MIN_MS to AUX_LATENCY_MAX_MS (outside: clamped), else AUX_LATENCY_DEFAULT_MS.
inline constexpr int AUX_LATENCY_MIN_MS = 15;
inline constexpr int AUX_LATENCY_MAX_MS = 200;
inline constexpr int AUX_LATENCY_DEFAULT_MS = 50;
int aux_latency_ms();

// The raw lookup behind the getters: environment first, then settings.ini, then fallback.
QString value(const char *env_name, const QString &ini_key, const QString &fallback = {});

} // namespace app_settings
