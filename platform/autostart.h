#pragma once

#include <QString>

// Launching at log-in for the current user. On Linux it is an XDG autostart entry in
// "$XDG_CONFIG_HOME/autostart" (default ~/.config/autostart) whose Exec is the quoted executable
// path without arguments: the entry existing means on. An installed program names it like its
// installed desktop entry (INSTALLED_ENTRY); a build tree's is "velmora.desktop". On Windows it is
// the value "Velmora" (the quoted path) under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// GUI thread; the environment is read afresh on every call.
namespace autostart {

// The desktop entry an installation puts in "PREFIX/share/applications".
inline const QString INSTALLED_ENTRY = QStringLiteral("app.velmora.Velmora.desktop");

// The autostart entry's file name for an executable in `exe_dir`: INSTALLED_ENTRY when the
// installation's desktop entry lies at "exe_dir/../share/applications", else "velmora.desktop".
QString entry_name_for(const QString &exe_dir);

// The autostart entry's file (Linux) or the Run key (Windows), for messages and tests.
QString entry_path();

// True when the entry exists; any failure to look reads as false.
bool is_enabled();

// Writes the entry for `executable` (on) or removes it (off). Removing an entry that does not
// exist succeeds. Returns false when the entry could not be written or removed, including an
// executable path that cannot be written as a launcher command (one with control characters).
bool set_enabled(bool enable, const QString &executable);

// set_enabled with the running program's executable.
bool set_enabled(bool enable);

// The command that launches `executable` with no arguments: the path in double quotes, with the
// characters that are special inside quotes escaped. On Linux it is in the form of a desktop
// entry's Exec value ("%" doubled, then backslashes escaped for the key file); empty when the
// path cannot be written so.
QString launch_command(const QString &executable);

// The whole desktop entry for `executable` (Linux).
QString desktop_entry(const QString &executable);

} // namespace autostart
