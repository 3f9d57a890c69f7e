# shellcheck shell=bash
# Sourced by the screenshot, package and bench scripts: a demo venue in a private folder, so
# nothing of the user's own sound server or settings is touched.
#   demo_venue_start   demo_venue_prepare, then the venue's sound server with the devices of
#                      demo_venue_modules, the settings of demo_venue_config, and a looped
#                      two-tone signal played into the cable and the microphone.
# Pieces, for a venue laid out otherwise (bench/soak.sh's day):
#   demo_venue_prepare makes the private folder VENUE_DIR (removed again on exit, with every
#                      process started here, newest first: the array `pids`, to which the
#                      caller may add its own; the sound servers after them); sets HOME,
#                      XDG_RUNTIME_DIR and XDG_CONFIG_HOME into it.
#   demo_venue_server MODULE...
#                      starts the venue's private sound server ("venue"; PulseAudio, or PipeWire
#                      with VELMORA_TEST_SERVER=pipewire, see sound_server.sh) with these
#                      modules in its start-up configuration and points PULSE_SERVER at it.
#   demo_venue_modules prints the usual devices, one module a line: a test cable ("cable", its
#                      capture side "cable_out"), the speakers "bar", "terrace", "lounge" and a
#                      microphone "stage_mic" (fed through the sink "stage").
#   demo_venue_config [ZONE_DEVICE...] [-- AUX1_ZONE...]
#                      writes the settings of a user who has finished set-up: Bar, Terrace,
#                      Lounge muted, Kitchen (default devices: bar, terrace, lounge and none);
#                      AUX 1 on the microphone routed to the zones given (default Bar and
#                      Terrace, indexes from 0).

# shellcheck source=sound_server.sh
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh"

demo_venue_prepare() {
    VENUE_DIR=$(mktemp -d)
    pids=()
    _venue_servers=()
    trap demo_venue_stop EXIT
    mkdir -p "$VENUE_DIR/home/.config/Velmora" "$VENUE_DIR/run"
    chmod 700 "$VENUE_DIR/run"
    export HOME="$VENUE_DIR/home" XDG_RUNTIME_DIR="$VENUE_DIR/run"
    export XDG_CONFIG_HOME="$VENUE_DIR/home/.config"
    unset APPDATA
}

demo_venue_server() {
    _venue_servers+=(venue)
    sound_server_start venue "$HOME" "$XDG_RUNTIME_DIR" 0 "$@" || exit 1
    PULSE_SERVER=$(sound_server_address venue)
    export PULSE_SERVER
}

demo_venue_modules() {
    local d="device.description"
    cat <<PA
module-null-sink sink_name=cable rate=48000 sink_properties='$d="CABLE Input (Test Cable)"'
module-remap-source master=cable.monitor source_name=cable_out source_properties='$d="CABLE Output (Test Cable)"'
module-null-sink sink_name=bar sink_properties='$d="Bar Speakers"'
module-null-sink sink_name=terrace sink_properties='$d="Terrace Speakers"'
module-null-sink sink_name=lounge sink_properties='$d="Lounge Speakers"'
module-null-sink sink_name=stage sink_properties='$d="Stage Feed"'
module-remap-source master=stage.monitor source_name=stage_mic source_properties='$d="Stage Microphone"'
PA
}

demo_venue_config() {
    local devices=() aux=() seen_dash=0 arg
    for arg in "$@"; do
        if [[ $arg == -- ]]; then seen_dash=1
        elif ((seen_dash)); then aux+=("$arg")
        else devices+=("$arg"); fi
    done
    ((${#devices[@]})) || devices=(bar terrace lounge "")
    ((seen_dash)) || aux=(0 1)
    local routes
    routes=$(IFS=,; echo "${aux[*]}")
    routes=${routes//,/, }
    cat >"$XDG_CONFIG_HOME/Velmora/config.json" <<JSON
{
  "loopback_id": "cable",
  "zones": [
    {"idx": 0, "name": "Bar", "device_id": "${devices[0]}", "volume": 0.8, "muted": false, "channel": "stereo"},
    {"idx": 1, "name": "Terrace", "device_id": "${devices[1]}", "volume": 0.6, "muted": false, "channel": "stereo"},
    {"idx": 2, "name": "Lounge", "device_id": "${devices[2]}", "volume": 0.45, "muted": true, "channel": "stereo"},
    {"idx": 3, "name": "Kitchen", "device_id": "${devices[3]:-}", "volume": 0.7, "muted": false, "channel": "stereo"}
  ],
  "mics": [
    {"idx": 0, "device_id": "stage_mic", "volume": 0.7, "muted": false, "active_zones": [$routes]},
    {"idx": 1, "device_id": "", "volume": 0.5, "muted": true, "active_zones": []}
  ]
}
JSON
    printf '[General]\nsetup_done=1\n' >"$XDG_CONFIG_HOME/VelmoraPro.conf"
}

# Loops a two-tone signal into SINK (a player that fails, as when the server goes, ends the loop).
demo_venue_tone() {
    [[ -f "$VENUE_DIR/tone.wav" ]] ||
        sox -n -r 48000 -c 2 -b 16 "$VENUE_DIR/tone.wav" synth 30 sine 440 sine 660 vol 0.08
    (while true; do paplay --device="$1" "$VENUE_DIR/tone.wav" 2>/dev/null || exit 0; done) &
    pids+=($!)
}

demo_venue_start() {
    demo_venue_prepare
    local modules
    mapfile -t modules < <(demo_venue_modules)
    demo_venue_server "${modules[@]}"
    demo_venue_config bar terrace lounge "" -- 0 1
    demo_venue_tone cable
    demo_venue_tone stage
}

demo_venue_stop() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#_venue_servers[@]} - 1; i >= 0; i--)); do sound_server_end "${_venue_servers[i]}"; done
    wait 2>/dev/null || true
    rm -rf "$VENUE_DIR"
}
