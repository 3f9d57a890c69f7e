#pragma once

#include <QString>

// The sound server's start-up configuration for network speakers, as the cable's set-up script
// keeps it: a marked block per speaker in PulseAudio's per-user default.pa (made to include the
// system one first when it does not exist yet), or a drop-in file of PipeWire's pulse server.
// Loading is wrapped in .nofail, so a speaker that cannot be loaded never stops the server.
// Marker lines match with or without a CR (a file edited on Windows); the rest of the user's
// file is never changed.
// Files are found under $XDG_CONFIG_HOME (default ~/.config). GUI or worker thread.
class NetworkSpeakerStore
{
public:
    // Writes (or rewrites) the block of the speaker whose local sink is `sink_name`. false with
    // `error` set when the file cannot be written, or when default.pa holds the start of that
    // speaker's block without its end (the file is then left as it is).
    static bool save(const QString &sink_name, const QString &module, const QString &arguments,
                     bool pipewire, QString *error);
    // Removes the speaker's block or file; true when there was one. A block whose end marker is
    // missing leaves default.pa as it is, and `problem` says so (also set when the file cannot
    // be written).
    static bool forget(const QString &sink_name, QString *problem = nullptr);

    // The configuration folder the files live in.
    static QString config_home();
};
