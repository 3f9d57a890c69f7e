#!/usr/bin/env bash
# The run command's sound set-up on a machine where no sound server runs and no systemd user
# session could start one (as in a root shell): in a clean HOME and a runtime folder that does
# not exist yet (so no desktop server is seen or touched), it starts the user's own server,
# detached, and creates the virtual cable; run again, it changes nothing. Once with PipeWire
# installed (it starts pipewire, wireplumber and pipewire-pulse), once with PipeWire hidden
# from PATH (it falls back to PulseAudio). What it started is found by the runtime folder in
# its environment and stopped by process id at the end of each case.
# Usage: test_sound_setup.sh SOUND_SETUP CABLE_SCRIPT
set -uo pipefail
setup=$1
cable=$2
have() { command -v "$1" >/dev/null 2>&1; }
have pactl || { echo "pactl missing: skipped"; exit 77; }

dir=$(mktemp -d)
fail=0
ran=0
check() { # message, command...
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $case_name: $what"; fail=1; fi
}

# Processes of the server programs whose environment holds this case's runtime folder.
started_pids() {
    local proc pid comm
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        read -r comm <"$proc/comm" 2>/dev/null || continue
        case $comm in
        pipewire | wireplumber | pipewire-pulse | pulseaudio | dbus-daemon) ;;
        *) continue ;;
        esac
        tr '\0' '\n' <"$proc/environ" 2>/dev/null |
            grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" && echo "$pid"
    done
}

stop_started() {
    local pids pid
    pids=$(started_pids)
    [[ -z "$pids" ]] && return 0
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    for pid in $pids; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    done
}
trap 'stop_started; rm -rf "$dir"' EXIT

# A PATH without PipeWire's programs: a folder of links to everything else on PATH (the
# first of each name, as PATH finds it).
path_without_pipewire() {
    local bin=$dir/bin-no-pipewire p
    mkdir -p "$bin"
    IFS=: read -ra paths <<<"$PATH"
    for p in "${paths[@]}"; do
        [[ -d "$p" ]] && cp -sn "$p"/* "$bin"/ 2>/dev/null
    done
    rm -f "$bin"/pipewire* "$bin"/wireplumber "$bin"/pw-*
    echo "$bin"
}

# case name, expected server name, PATH
run_case() {
    case_name=$1
    local server=$2 path=$3 first second modules persistent
    export HOME=$dir/$case_name/home XDG_RUNTIME_DIR=$dir/$case_name/run PATH=$path
    unset PULSE_SERVER XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS
    mkdir -p "$HOME"
    ran=1

    check "no server before" bash -c '! pactl info >/dev/null 2>&1'
    first=$("$setup" "$cable")
    echo "$first"
    check "two lines" test "$(printf '%s\n' "$first" | wc -l)" -eq 2
    check "says it started the server" grep -q "^Sound server: none answered; started your own $server" <<<"$first"
    check "says it created the cable" grep -q '^Virtual cable: created' <<<"$first"
    check "the runtime folder was made private" test "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700
    check "a server answers" bash -c 'pactl info >/dev/null'
    check "the cable's sink is listed" bash -c "pactl list short sinks | grep -qw velmora_cable"
    check "the cable's source is listed" bash -c "pactl list short sources | grep -qw velmora_cable_out"
    check "the server keeps running without clients" bash -c 'sleep 1; pactl info >/dev/null'

    modules=$(pactl list short modules)
    persistent=$(cat "$HOME/.config/pulse/default.pa" "$HOME"/.config/pipewire/pipewire-pulse.conf.d/* 2>/dev/null)
    check "the cable is kept for later starts" test -n "$persistent"
    second=$("$setup" "$cable")
    echo "$second"
    check "second run: server left alone" grep -q '^Sound server: .* already runs; left as it is.$' <<<"$second"
    check "second run: cable present" grep -q '^Virtual cable: present.$' <<<"$second"
    check "second run: same modules" test "$modules" == "$(pactl list short modules)"
    check "second run: same persistent set-up" test "$persistent" == "$(cat "$HOME/.config/pulse/default.pa" "$HOME"/.config/pipewire/pipewire-pulse.conf.d/* 2>/dev/null)"
    stop_started
    check "everything it started was stopped" test -z "$(started_pids)"
}

if have pipewire && have pipewire-pulse && have wireplumber; then
    run_case pipewire "PulseAudio (on PipeWire" "$PATH"
else
    echo "PipeWire missing: its case skipped"
fi
if have pulseaudio; then
    run_case pulseaudio "pulseaudio in user mode" "$(path_without_pipewire)"
else
    echo "pulseaudio missing: its case skipped"
fi
[[ $ran -eq 1 ]] || exit 77
exit $fail
