# Sourced by the screenshot and soak scripts: a demo venue in a private folder, so nothing of the
# user's own sound server or settings is touched.
#   demo_venue_start   makes the private folder VENUE_DIR (removed again on exit, with every
#                      process started here, newest first: the array `pids`, to which the
#                      caller may add its own); sets HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME and
#                      PULSE_SERVER into it; starts a private PulseAudio server with a test cable
#                      ("cable", its capture side "cable_out"), the speakers "bar", "terrace",
#                      "lounge" and a microphone "stage_mic" (fed through the sink "stage");
#                      writes the settings of a user who has finished set-up (Bar, Terrace,
#                      Lounge muted, Kitchen without a device; AUX 1 on the microphone routed to
#                      Bar and Terrace); plays a looped two-tone signal into the cable and the
#                      microphone.

demo_venue_start() {
    VENUE_DIR=$(mktemp -d)
    pids=()
    trap demo_venue_stop EXIT
    local dir=$VENUE_DIR
    mkdir -p "$dir/home/.config/Velmora" "$dir/run"
    chmod 700 "$dir/run"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config"
    unset APPDATA

    cat >"$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=cable rate=48000 sink_properties=device.description="CABLE\\ Input\\ (Test\\ Cable)"
load-module module-remap-source master=cable.monitor source_name=cable_out source_properties=device.description="CABLE\\ Output\\ (Test\\ Cable)"
load-module module-null-sink sink_name=bar sink_properties=device.description="Bar\\ Speakers"
load-module module-null-sink sink_name=terrace sink_properties=device.description="Terrace\\ Speakers"
load-module module-null-sink sink_name=lounge sink_properties=device.description="Lounge\\ Speakers"
load-module module-null-sink sink_name=stage sink_properties=device.description="Stage\\ Feed"
load-module module-remap-source master=stage.monitor source_name=stage_mic source_properties=device.description="Stage\\ Microphone"
PA
    pulseaudio -n -F "$dir/server.pa" --exit-idle-time=-1 --daemonize=no --system=false \
        --use-pid-file=no >"$dir/pulse.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$dir/native"
    local _
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

    cat >"$XDG_CONFIG_HOME/Velmora/config.json" <<'JSON'
{
  "loopback_id": "cable",
  "zones": [
    {"idx": 0, "name": "Bar", "device_id": "bar", "volume": 0.8, "muted": false, "channel": "stereo"},
    {"idx": 1, "name": "Terrace", "device_id": "terrace", "volume": 0.6, "muted": false, "channel": "stereo"},
    {"idx": 2, "name": "Lounge", "device_id": "lounge", "volume": 0.45, "muted": true, "channel": "stereo"},
    {"idx": 3, "name": "Kitchen", "device_id": "", "volume": 0.7, "muted": false, "channel": "stereo"}
  ],
  "mics": [
    {"idx": 0, "device_id": "stage_mic", "volume": 0.7, "muted": false, "active_zones": [0, 1]},
    {"idx": 1, "device_id": "", "volume": 0.5, "muted": true, "active_zones": []}
  ]
}
JSON
    printf '[General]\nsetup_done=1\n' >"$XDG_CONFIG_HOME/VelmoraPro.conf"

    sox -n -r 48000 -c 2 -b 16 "$dir/tone.wav" synth 30 sine 440 sine 660 vol 0.08
    (while true; do paplay --device=cable "$dir/tone.wav" 2>/dev/null || exit 0; done) &
    pids+=($!)
    (while true; do paplay --device=stage "$dir/tone.wav" 2>/dev/null || exit 0; done) &
    pids+=($!)
}

demo_venue_stop() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$VENUE_DIR"
}
