#!/usr/bin/env bash
# Run by run.sh before Velmora starts, so that a fresh machine reaches the main window:
# - a sound server already answers (a desktop's PulseAudio or PipeWire): nothing is changed
#   there; Velmora itself offers to create the virtual cable when it is missing;
# - none answers (a new install, a server box): starts the user's own PulseAudio in user mode,
#   as the Debian package ships it, kept running after Velmora exits (no idle exit), then
#   creates the virtual cable with Velmora's cable script when it is missing.
# Prints one line for each thing it found or did. Running it again changes nothing.
# Usage: sound-setup.sh [CABLE_SCRIPT]   (default: velmora-cable-setup.sh beside this script)
set -uo pipefail

cable_script=${1:-"$(cd "$(dirname "$0")" && pwd)/velmora-cable-setup.sh"}
export LC_ALL=C

server_answers() { pactl info >/dev/null 2>&1; }
server_name() { pactl info 2>/dev/null | sed -n 's/^Server Name: //p'; }
# The cable as Velmora looks for it: a sink described "CABLE Input ...".
cable_present() { pactl list sinks 2>/dev/null | grep -q '^[[:space:]]*Description: CABLE Input'; }

if ! command -v pactl >/dev/null 2>&1; then
    echo "Sound: pactl is missing (package pulseaudio-utils); nothing checked."
    exit 0
fi

if server_answers; then
    echo "Sound server: $(server_name) already runs; left as it is."
    if cable_present; then
        echo "Virtual cable: present."
    else
        echo "Virtual cable: missing; Velmora offers to create it (Install Driver)."
    fi
    exit 0
fi

if command -v pipewire-pulse >/dev/null 2>&1 && command -v systemctl >/dev/null 2>&1; then
    # A PipeWire system: its own PulseAudio service, never a second server beside it.
    systemctl --user start pipewire.socket pipewire-pulse.socket >/dev/null 2>&1
elif command -v pulseaudio >/dev/null 2>&1; then
    # --start daemonises and returns once the server runs; an idle time of -1 keeps it running
    # when Velmora, its only client, exits.
    pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1
fi
for _ in $(seq 50); do
    server_answers && break
    sleep 0.2
done
if ! server_answers; then
    echo "Sound server: none answers and none could be started (install pulseaudio); Velmora will say so."
    exit 0
fi
echo "Sound server: none answered; started your own $(server_name) in user mode, which keeps running after Velmora exits."

if cable_present; then
    echo "Virtual cable: present."
elif sh "$cable_script" >/dev/null 2>&1 && cable_present; then
    echo "Virtual cable: created (CABLE Input and CABLE Output, also for later logins)."
else
    echo "Virtual cable: could not be created; Velmora offers to try again (Install Driver)."
fi
exit 0
