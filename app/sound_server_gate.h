#pragma once

#include <QString>

#include <functional>
#include <optional>

// The sound-server gate of start-up, before the virtual-cable gate: without a sound server that
// answers, no cable can be found or made, so the user is told what is really missing (the
// server), with the command that starts it here, and can retry once it runs. GUI thread, after
// the QApplication exists and before any window.
namespace sound_server_gate {

// True when a PulseAudio server (PulseAudio itself, or PipeWire's PulseAudio service) accepts a
// client connection within `timeout_ms`. Never starts a server. Any thread.
bool reachable(int timeout_ms = 3000);

// True when PipeWire's PulseAudio service is installed here (pipewire-pulse on the PATH).
bool pipewire_installed();

// The command that starts the user's sound server on this system: PipeWire's user services when
// PipeWire is installed, else PulseAudio's own start (installing it first when it is missing).
QString start_command();

// The box text (rich text) for the start command and the PULSE_SERVER value (empty: unset).
QString unreachable_text(const QString &command, const QString &pulse_server);

using Probe = std::function<bool()>;

// With a server that answers: nullopt, start-up goes on. Without: shows the modal box with
// "Retry" and "Exit" until the probe answers (nullopt) or the user leaves (exit code 0).
std::optional<int> run(const Probe &probe = [] { return reachable(); });

} // namespace sound_server_gate
