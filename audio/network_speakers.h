#pragma once

#include "audio/network_speaker.h"

#include <QString>

// Adds and removes speakers of other computers on the user's own sound server: a tunnel module
// (PulseAudio's module-tunnel-sink-new, PipeWire's module-tunnel-sink) whose sink plays on the
// other server's sink, and which reconnects by itself when that computer goes and comes back.
// Nothing goes through a shell: the module is loaded through the client library, with an
// argument string made only of validated parts (see NetworkSpeaker).
//
// Each call blocks for at most about ten seconds (the other server's connection, the local
// requests, the tunnel coming up); call it from a worker or the command line, never the GUI
// thread.
class NetworkSpeakers
{
public:
    struct Result
    {
        bool ok = false;
        // One sentence for the user: what was done, or why not.
        QString message;
        // The local sink (the speaker's device identifier) and its description.
        QString sink_name;
        QString description;
    };

    // Checks that the other server answers and has the sink, loads the tunnel, waits for its
    // sink, and with `persistent` also writes it into the sound server's start-up configuration.
    // A speaker that is already added is reported as such (ok), and made persistent if asked.
    static Result add(const NetworkSpeaker &speaker, bool persistent);
    // Unloads the speaker's tunnel and removes it from the start-up configuration.
    static Result remove(const NetworkSpeaker &speaker);
};
