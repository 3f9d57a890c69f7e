#pragma once

#include "audio/network/network_speaker.h"

#include <QString>

#include <vector>

// The network speakers Velmora added, kept in the application folder so that one whose tunnel
// the sound server drops for good is loaded again while Velmora runs (see
// NetworkSpeakerKeeper). The file "network_speakers.txt" holds one speaker a line, as the user
// names it: "HOST:PORT" and, when one was named, a space and the other server's sink. Lines
// are read back through NetworkSpeaker::parse(), so a line that does not pass its checks is
// skipped. Any thread; this process's writers take turns, and every write replaces the file
// whole.
class NetworkSpeakerList
{
public:
    static QString path();
    // The speakers in the file, each once (by local sink name), in the order they were added.
    static std::vector<NetworkSpeaker> load();
    static bool contains(const NetworkSpeaker &speaker);
    // Adds the speaker unless it is there. false when the file cannot be written.
    static bool add(const NetworkSpeaker &speaker);
    // Removes the speaker; true when it was there and the file was written.
    static bool remove(const NetworkSpeaker &speaker);
};
