#!/usr/bin/env bash
# Starts Velmora under Xvfb against a private PulseAudio server with a test cable, three zone
# speakers and a microphone, plays a tone into the cable and the microphone, and saves a
# screenshot of the main window (four zones, one muted; the AUX inputs, one routed).
# Usage: scripts/screenshot.sh [output.png]   (default docs/screenshot.png)
# Environment: BUILD_DIR (default build), SCREEN (default 1920x1080), WAIT (seconds, default 5),
# POPUP=0 to take the window without the zone settings popup.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${1:-docs/screenshot.png}
[[ "$OUT" = /* ]] || OUT="$ROOT/$OUT"
BUILD_DIR=${BUILD_DIR:-build}
SCREEN=${SCREEN:-1920x1080}
WAIT=${WAIT:-5}
VELMORA="$ROOT/$BUILD_DIR/bin/velmora"
[[ -x "$VELMORA" ]] || { echo "No $VELMORA: build first (./scripts/build.sh)" >&2; exit 1; }

TMP=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP/home/.config/Velmora" "$TMP/run"
chmod 700 "$TMP/run"
export HOME="$TMP/home" XDG_RUNTIME_DIR="$TMP/run" XDG_CONFIG_HOME="$TMP/home/.config"
unset APPDATA

# Private sound server: the cable (both sides) and two zone speakers.
cat >"$TMP/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$TMP/native
load-module module-null-sink sink_name=cable rate=48000 sink_properties=device.description="CABLE\\ Input\\ (Test\\ Cable)"
load-module module-remap-source master=cable.monitor source_name=cable_out source_properties=device.description="CABLE\\ Output\\ (Test\\ Cable)"
load-module module-null-sink sink_name=bar sink_properties=device.description="Bar\\ Speakers"
load-module module-null-sink sink_name=terrace sink_properties=device.description="Terrace\\ Speakers"
load-module module-null-sink sink_name=lounge sink_properties=device.description="Lounge\\ Speakers"
load-module module-null-sink sink_name=stage sink_properties=device.description="Stage\\ Feed"
load-module module-remap-source master=stage.monitor source_name=stage_mic source_properties=device.description="Stage\\ Microphone"
PA
pulseaudio -n -F "$TMP/server.pa" --exit-idle-time=-1 --daemonize=no --system=false \
    --use-pid-file=no >"$TMP/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$TMP/native"
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

# Settings of a user who has finished set-up: the cable as capture source.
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

# Music into the cable: two tones, looped.
sox -n -r 48000 -c 2 -b 16 "$TMP/tone.wav" synth 30 sine 440 sine 660 vol 0.08
(while true; do paplay --device=cable "$TMP/tone.wav" 2>/dev/null || exit 0; done) &
pids+=($!)
(while true; do paplay --device=stage "$TMP/tone.wav" 2>/dev/null || exit 0; done) &
pids+=($!)

# The display.
DISPLAY_NUM=${DISPLAY_NUM:-97}
Xvfb ":$DISPLAY_NUM" -screen 0 "${SCREEN}x24" -nolisten tcp >"$TMP/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] && break; sleep 0.1; done
sleep 0.5

mkdir -p "$(dirname "$OUT")"
# With the shot helper built, the window is shown with zone 2's settings popup open on the
# device that zone 1 plays, so the conflict message shows; otherwise the plain window.
SHOT="$ROOT/$BUILD_DIR/tests/ui/main_window_shot"
if [[ -x "$SHOT" ]]; then
    VELMORA_SHOT_POPUP=${POPUP:-1} QT_QPA_PLATFORM=xcb "$SHOT" "$OUT" "$(dirname "$VELMORA")" >"$TMP/velmora.log" 2>&1
else
    QT_QPA_PLATFORM=xcb "$VELMORA" >"$TMP/velmora.log" 2>&1 &
    pids+=($!)
    sleep "$WAIT"
    import -window Velmora "$OUT" 2>/dev/null || import -window root "$OUT"
fi
echo "Saved $OUT"
if [[ -s "$TMP/velmora.log" ]]; then
    echo "--- velmora output ---"
    cat "$TMP/velmora.log"
fi
