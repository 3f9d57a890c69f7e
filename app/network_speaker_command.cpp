#include "app/network_speaker_command.h"

#include "audio/network/network_speakers.h"

#include <cstdio>

namespace network_speaker_command {

namespace {

int report(const NetworkSpeakers::Result &r)
{
    std::fprintf(r.ok ? stdout : stderr, "%s\n", qPrintable(r.message));
    std::fflush(stdout);
    return r.ok ? 0 : 1;
}

// A failed parse returns 2 before act is called, so bad arguments change nothing on the sound
// server.
template<class Action> int with_speaker(const QString &host_port, const QString &sink, Action act)
{
    QString error;
    const std::optional<NetworkSpeaker> speaker = NetworkSpeaker::parse(host_port, sink, &error);
    if (!speaker) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    return report(act(*speaker));
}

} // namespace

int add(const QString &host_port, const QString &sink, bool persistent)
{
    return with_speaker(host_port, sink, [persistent](const NetworkSpeaker &s) {
        return NetworkSpeakers::add(s, persistent);
    });
}

int remove(const QString &host_port, const QString &sink)
{
    return with_speaker(host_port, sink,
                        [](const NetworkSpeaker &s) { return NetworkSpeakers::remove(s); });
}

} // namespace network_speaker_command
