# shellcheck shell=bash
# Sourced by the demo venue and the benches: private sound servers, each in folders of its own,
# started and stopped by process id, so nothing of the user's own sound server is touched.
# PulseAudio, or with VELMORA_TEST_SERVER=pipewire a PipeWire session (pipewire, wireplumber and
# pipewire-pulse on a session bus of its own), as the test fixtures start them.
#
#   sound_server_start NAME HOME RUNTIME [TCP_PORT] [MODULE...]
#       starts server NAME with HOME as its home (configuration in HOME/.config) and RUNTIME as
#       its XDG_RUNTIME_DIR (made with mode 700); each MODULE ("module-name arguments") is part
#       of its start-up configuration (PulseAudio's .pa file, pipewire-pulse's pulse.cmd), so
#       the devices are there when it first answers, also after sound_server_restart. With
#       TCP_PORT > 0 it also listens on 127.0.0.1:TCP_PORT (anonymous: "another computer").
#       Returns once it answers (on PipeWire: once the session manager is connected); fails,
#       printing the server's log, when it does not within 15 s.
#   sound_server_restart NAME [kill] [DOWN_SECONDS]
#       stops the server's processes (SIGTERM, or with `kill` SIGKILL as a crash), waits
#       DOWN_SECONDS (default 0) and starts them again with the same configuration.
#   sound_server_stop NAME [kill]   stops its processes, newest first (SIGKILL after 3 s).
#   sound_server_end NAME           stops its processes and its session bus.
#   sound_server_address NAME       prints its address for PULSE_SERVER ("unix:...").
#   sound_server_kind               prints "pipewire" or "pulseaudio" (VELMORA_TEST_SERVER).
# Every started process is waited for by this shell; sound_server_end is for the caller's exit
# trap.

declare -gA _SS_HOME=() _SS_RUN=() _SS_PIDS=() _SS_BUS=()

sound_server_kind() {
    if [[ "${VELMORA_TEST_SERVER:-}" == [Pp]ipe[Ww]ire ]]; then echo pipewire; else echo pulseaudio; fi
}

sound_server_address() { echo "unix:${_SS_RUN[$1]}/pulse/native"; }

# The environment of the server's own processes (never the caller's sound server or display),
# as arguments of env(1), in _SS_ENV.
_ss_env_of() {
    local home=${_SS_HOME[$1]} run=${_SS_RUN[$1]}
    _SS_ENV=(-u PULSE_SERVER -u PULSE_RUNTIME_PATH -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR
        -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$run"
        XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus")
}

# With a time limit: a server that hangs as it starts must not hang its caller.
_ss_pactl() { PULSE_SERVER=$(sound_server_address "$1") timeout 10 pactl "${@:2}"; }

# Starts one of the server's programs in the background, its output appended to HOME/PROGRAM.log.
# A plain command, so that $! is the program itself (env executes it in its own place).
_ss_spawn() {
    local name=$1 program=$2
    shift 2
    _ss_env_of "$name"
    env "${_SS_ENV[@]}" "$program" "$@" >>"${_SS_HOME[$name]}/$program.log" 2>&1 &
    _SS_PIDS[$name]+=" $!"
}

_ss_ready() {
    _ss_pactl "$1" info >/dev/null 2>&1 || return 1
    [[ $(sound_server_kind) == pulseaudio ]] ||
        _ss_pactl "$1" list clients 2>/dev/null | grep -q 'WirePlumber \[export\]'
}

_ss_launch() {
    local name=$1 home=${_SS_HOME[$1]} run=${_SS_RUN[$1]} _
    _SS_PIDS[$name]=""
    rm -f "$run/pulse/native" "$run/pipewire-0" # left by a killed server
    if [[ $(sound_server_kind) == pulseaudio ]]; then
        _ss_spawn "$name" pulseaudio -n -F "$home/server.pa" --exit-idle-time=-1 \
            --daemonize=no --system=false --use-pid-file=no
    else
        _ss_spawn "$name" pipewire
        for _ in $(seq 100); do [[ -S "$run/pipewire-0" ]] && break; sleep 0.05; done
        _ss_spawn "$name" wireplumber
        _ss_spawn "$name" pipewire-pulse
    fi
    # 15 s in all: a server whose pulse side hangs makes every pactl wait its full 10 s.
    local until=$((SECONDS + 15))
    while ((SECONDS < until)); do _ss_ready "$name" && return 0; sleep 0.1; done
    echo "The private sound server '$name' did not answer:" >&2
    tail -n 20 "$home"/*.log >&2
    return 1
}

# The start-up configuration: every module of the list, and the TCP listener.
_ss_write_config() {
    local name=$1 port=$2 home=${_SS_HOME[$1]} run=${_SS_RUN[$1]}
    shift 2
    local modules=("$@")
    ((port > 0)) && modules+=("module-native-protocol-tcp listen=127.0.0.1 port=$port auth-anonymous=1")
    if [[ $(sound_server_kind) == pulseaudio ]]; then
        {
            echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native"
            printf 'load-module %s\n' "${modules[@]}"
        } >"$home/server.pa"
        return
    fi
    # WirePlumber of a private session leaves the machine's sound cards, cameras and Bluetooth
    # alone: its devices are the ones listed here.
    local wp=$home/.config/wireplumber
    mkdir -p "$wp/main.lua.d" "$wp/bluetooth.lua.d" "$home/.config/pipewire/pipewire-pulse.conf.d"
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' \
        'libcamera_monitor.enabled = false' >"$wp/main.lua.d/90-private.lua"
    echo 'bluez_monitor.enabled = false' >"$wp/bluetooth.lua.d/90-private.lua"
    local m args
    {
        echo "pulse.cmd = ["
        for m in "${modules[@]}"; do
            args=${m//\\/\\\\}
            args=${args//\"/\\\"}
            echo "    { cmd = \"load-module\" args = \"$args\" }"
        done
        echo "]"
    } >"$home/.config/pipewire/pipewire-pulse.conf.d/90-private.conf"
}

sound_server_start() {
    local name=$1 home=$2 run=$3 port=${4:-0}
    shift $(($# < 4 ? $# : 4))
    _SS_HOME[$name]=$home
    _SS_RUN[$name]=$run
    mkdir -p "$home" "$run/pulse"
    chmod 700 "$run"
    _ss_write_config "$name" "$port" "$@"
    if [[ $(sound_server_kind) == pipewire && -z "${_SS_BUS[$name]:-}" ]]; then
        _ss_env_of "$name"
        _SS_BUS[$name]=$(env "${_SS_ENV[@]}" dbus-daemon --session --address="unix:path=$run/bus" \
            --fork --print-pid --nopidfile) || return 1
    fi
    _ss_launch "$name"
}

sound_server_stop() {
    local name=$1 how=${2:-} pid i _ list=()
    read -ra list <<<"${_SS_PIDS[$name]:-}"
    for ((i = ${#list[@]} - 1; i >= 0; i--)); do
        pid=${list[i]}
        kill -0 "$pid" 2>/dev/null || continue
        if [[ $how != kill ]]; then
            kill -TERM "$pid"
            for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        fi
        # Reaped at once, so that bash has no "Killed" of its own to report.
        { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    _SS_PIDS[$name]=""
}

sound_server_restart() {
    sound_server_stop "$1" "${2:-}"
    sleep "${3:-0}"
    _ss_launch "$1"
}

sound_server_end() {
    sound_server_stop "$1"
    [[ -n "${_SS_BUS[$1]:-}" ]] && kill "${_SS_BUS[$1]}" 2>/dev/null
    _SS_BUS[$1]=""
}
