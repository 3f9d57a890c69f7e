#pragma once

#include "audio/network/network_speaker.h"

#include <QString>

#include <stop_token>

class PulseContext;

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
    // sink, with `persistent` also writes it into the sound server's start-up configuration,
    // and puts it on Velmora's list (NetworkSpeakerList). A speaker that is already added is
    // reported as such (ok), and made persistent if asked.
    static Result add(const NetworkSpeaker &speaker, bool persistent);
    // Unloads the speaker's tunnel and removes it from the start-up configuration and from
    // Velmora's list.
    static Result remove(const NetworkSpeaker &speaker);

    // What restore() found or did.
    struct Restore
    {
        enum class Outcome {
            Present, // a tunnel for it is loaded (PulseAudio's reconnects by itself)
            Loaded, // it was missing and is loaded again
            Unreachable, // it is missing and its server does not answer (yet)
            Failed, // its server answers but the tunnel did not come up
            LocalServerAway, // this computer's server did not answer
        };
        Outcome outcome = Outcome::Present;
        // Loaded: "DESCRIPTION" (SINK); Unreachable and Failed: why.
        QString message;
    };
    // Loads the speaker's tunnel on `local` again when no tunnel for it is loaded there, its
    // server answers and it is still on Velmora's list; otherwise changes nothing. Blocks as
    // add() does; its connections and requests give up at once when `stop` is requested (the
    // outcome then reads as a server that did not answer).
    static Restore restore(const NetworkSpeaker &speaker, PulseContext &local,
                           std::stop_token stop);

    // Waits for a just loaded tunnel's sink `name` to show on `local`: true once it does, false
    // after about six seconds, or at once when `stop` is requested.
    static bool wait_for_sink(PulseContext &local, const QString &name, std::stop_token stop);
};
