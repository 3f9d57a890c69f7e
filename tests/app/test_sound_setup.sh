#!/usr/bin/env bash
# The run command's sound set-up on a machine where no sound server runs: in a clean HOME and
# XDG_RUNTIME_DIR (so no desktop server is seen or touched), it starts the user's own
# PulseAudio and creates the virtual cable; run again, it changes nothing. The server it started
# is stopped by its pid at the end.
# Usage: test_sound_setup.sh SOUND_SETUP CABLE_SCRIPT
set -uo pipefail
setup=$1
cable=$2
command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio missing: skipped"; exit 77; }

dir=$(mktemp -d)
export HOME=$dir/home XDG_RUNTIME_DIR=$dir/run
unset PULSE_SERVER XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

stop_server() {
    local pid
    pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
trap 'stop_server; rm -rf "$dir"' EXIT

fail=0
check() { # message, command...
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

check "no server before" bash -c '! pactl info >/dev/null 2>&1'

first=$("$setup" "$cable")
echo "$first"
check "two lines" test "$(printf '%s\n' "$first" | wc -l)" -eq 2
check "says it started the server" grep -q '^Sound server: none answered; started your own' <<<"$first"
check "says it created the cable" grep -q '^Virtual cable: created' <<<"$first"
check "a server answers" bash -c 'pactl info >/dev/null'
check "the cable's sink is listed" bash -c "pactl list short sinks | grep -qw velmora_cable"
check "the cable's source is listed" bash -c "pactl list short sources | grep -qw velmora_cable_out"
check "the server keeps running without clients" bash -c 'sleep 1; pactl info >/dev/null'

modules=$(pactl list short modules)
persistent=$(cat "$HOME/.config/pulse/default.pa")
second=$("$setup" "$cable")
echo "$second"
check "second run: server left alone" grep -q '^Sound server: .* already runs; left as it is.$' <<<"$second"
check "second run: cable present" grep -q '^Virtual cable: present.$' <<<"$second"
check "second run: same modules" test "$modules" == "$(pactl list short modules)"
check "second run: same default.pa" test "$persistent" == "$(cat "$HOME/.config/pulse/default.pa")"
exit $fail
