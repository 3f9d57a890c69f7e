#pragma once

#include <QString>

// velmora --add-network-speaker / --remove-network-speaker: adds or removes a speaker of
// another computer on this computer's sound server and prints one line saying what happened
// (standard output) or why not (standard error). Returns the process exit code: 0 done, 1 not
// done, 2 the arguments are not valid.
namespace network_speaker_command {

int add(const QString &host_port, const QString &sink, bool persistent);
int remove(const QString &host_port, const QString &sink);

} // namespace network_speaker_command
