#!/usr/bin/env bash
# Run by run.sh before Velmora starts, so that a fresh machine reaches the main window:
# - a sound server already answers (a desktop's PulseAudio or PipeWire): nothing is changed
#   there; Velmora itself offers to create the virtual cable when it is missing;
# - none answers (a new install, a server box, a root shell): starts the user's own sound
#   server, kept running after Velmora exits, then creates the virtual cable with Velmora's
#   cable script when it is missing. Where PipeWire is installed that is PipeWire with its
#   PulseAudio server: through the systemd user session when there is one, else started here
#   (pipewire, wireplumber and pipewire-pulse, detached, on a session bus of their own when
#   none runs). Without PipeWire it is PulseAudio in user mode, as the Debian package ships it.
# Both meet Velmora in the user's runtime folder (XDG_RUNTIME_DIR; /run/user/UID when unset,
# made with mode 700 when missing).
# Prints one line for each thing it found or did. Running it again changes nothing.
# Usage: sound-setup.sh [CABLE_SCRIPT]   (default: velmora-cable-setup.sh beside this script)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cable_script=${1:-"$here/velmora-cable-setup.sh"}
export LC_ALL=C
# shellcheck source=lib/runtime_dir.sh
source "$here/lib/runtime_dir.sh"

server_answers() { pactl info >/dev/null 2>&1; }
server_name() { pactl info 2>/dev/null | sed -n 's/^Server Name: //p'; }
# The cable as Velmora looks for it: a sink described "CABLE Input ...".
cable_present() { pactl list sinks 2>/dev/null | grep -q '^[[:space:]]*Description: CABLE Input'; }
have() { command -v "$1" >/dev/null 2>&1; }
# Waits up to about ten seconds for `test` to hold.
wait_for() {
    for _ in $(seq 50); do
        "$@" && return 0
        sleep 0.2
    done
    "$@"
}

# Detached from this script and its terminal: the server outlives Velmora and the shell.
detach() { setsid -f "$@" >/dev/null 2>&1 </dev/null; }

# PipeWire without a systemd user session: a session bus when none is there, then the daemon,
# its session manager and its PulseAudio server.
start_pipewire_here() {
    ensure_runtime_dir || return 1
    if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
        if [[ ! -S "$XDG_RUNTIME_DIR/bus" ]] && have dbus-daemon; then
            dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --fork \
                --nopidfile >/dev/null 2>&1
        fi
        [[ -S "$XDG_RUNTIME_DIR/bus" ]] &&
            export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    fi
    # A socket that a crashed daemon left (nobody holds its lock) would pass the wait below
    # before the new daemon listens.
    if [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && have flock &&
        flock -n "$XDG_RUNTIME_DIR/pipewire-0.lock" true 2>/dev/null; then
        rm -f "$XDG_RUNTIME_DIR/pipewire-0"
    fi
    detach pipewire || return 1
    wait_for test -S "$XDG_RUNTIME_DIR/pipewire-0" || return 1
    detach wireplumber
    detach pipewire-pulse
}

if ! have pactl; then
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

how=""
if have pipewire && have pipewire-pulse && have wireplumber; then
    # A PipeWire system: its own PulseAudio service, never a second server beside it.
    if have systemctl &&
        systemctl --user start pipewire.socket pipewire-pulse.socket wireplumber.service \
            >/dev/null 2>&1 && wait_for server_answers; then
        how="through your systemd session"
    elif start_pipewire_here && wait_for server_answers; then
        how="in $XDG_RUNTIME_DIR (no systemd user session)"
    fi
fi
if [[ -z "$how" ]] && ! server_answers && have pulseaudio; then
    # --start daemonises and returns once the server runs; an idle time of -1 keeps it running
    # when Velmora, its only client, exits.
    pulseaudio --start --exit-idle-time=-1 >/dev/null 2>&1 && wait_for server_answers &&
        how="in user mode"
fi
if [[ -z "$how" ]]; then
    echo "Sound server: none answers and none could be started (install pipewire-pulse and wireplumber, or pulseaudio); Velmora will say so."
    exit 0
fi
echo "Sound server: none answered; started your own $(server_name) $how, which keeps running after Velmora exits."

if cable_present; then
    echo "Virtual cable: present."
elif sh "$cable_script" >/dev/null 2>&1 && cable_present; then
    echo "Virtual cable: created (CABLE Input and CABLE Output, also for later logins)."
else
    echo "Virtual cable: could not be created; Velmora offers to try again (Install Driver)."
fi
exit 0
