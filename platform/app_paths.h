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

// The folder that holds the running executable. In a build tree its resources lie beside it.
QString executable_dir();

// An installed program runs from "PREFIX/bin" with its data in "PREFIX/share/velmora": that
// data folder when it exists for `exe_dir`, else empty (a build tree). Reads the file system.
QString installed_data_dir_for(const QString &exe_dir);

// Where the program's own files are (the "Logos" and "VBCable" folders): the installed data
// folder, or the executable's folder in a build tree.
QString data_dir();

// The user guide "user-guide.html": "PREFIX/share/doc/velmora" when installed, "docs" beside
// the executable in a build tree.
QString user_guide_path();

// The per-user configuration base: $XDG_CONFIG_HOME, else ~/.config (Linux seams only).
QString xdg_config_home();
