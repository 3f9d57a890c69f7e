#pragma once

#include <QString>

// The sound server's start-up configuration for network speakers, as the cable's set-up script
// keeps it: a marked block per speaker in PulseAudio's per-user default.pa (made to include the
// system one first when it does not exist yet), or a drop-in file of PipeWire's pulse server.
// Loading is wrapped in .nofail, so a speaker that cannot be loaded never stops the server.
// Files are found under $XDG_CONFIG_HOME (default ~/.config). GUI or worker thread.
class NetworkSpeakerStore
{
public:
    // Writes (or rewrites) the block of the speaker whose local sink is `sink_name`. false with
    // `error` set when the file cannot be written.
    static bool save(const QString &sink_name, const QString &module, const QString &arguments,
                     bool pipewire, QString *error);
    // Removes the speaker's block or file; true when there was one.
    static bool forget(const QString &sink_name);

    // The configuration folder the files live in.
    static QString config_home();
};
