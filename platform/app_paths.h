#pragma once

#include <QString>

// The application folder holds config.json, settings.ini and the Spotify token cache.
// Chosen in this order: "$APPDATA/Velmora" when APPDATA is set; "$XDG_CONFIG_HOME/Velmora"
// (default "~/.config/Velmora") when a home is known; "Velmora" beside the executable otherwise.
// Reads the environment only; creates nothing. Any thread.
QString app_dir_for(const QString &appdata, const QString &xdg_config_home, const QString &home,
                    const QString &exe_dir);

// The application folder of this process, from its environment and executable path.
QString app_dir();

// Creates the application folder with any missing parents; false when that fails.
bool ensure_app_dir();

// The folder that holds the running executable (its resources lie beside it).
QString executable_dir();

// The per-user configuration base: $XDG_CONFIG_HOME, else ~/.config (Linux seams only).
QString xdg_config_home();
