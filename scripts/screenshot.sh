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

# shellcheck source=lib/demo_venue.sh
source "$ROOT/scripts/lib/demo_venue.sh"
demo_venue_start

# The display.
DISPLAY_NUM=${DISPLAY_NUM:-97}
Xvfb ":$DISPLAY_NUM" -screen 0 "${SCREEN}x24" -nolisten tcp >"$VENUE_DIR/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] && break; sleep 0.1; done
sleep 0.5

mkdir -p "$(dirname "$OUT")"
# With the shot helper built, the window is shown with zone 2's settings popup open on the
# device that zone 1 plays, so the conflict message shows; otherwise the plain window.
SHOT="$ROOT/$BUILD_DIR/tests/ui/main_window_shot"
if [[ -x "$SHOT" ]]; then
    VELMORA_SHOT_POPUP=${POPUP:-1} QT_QPA_PLATFORM=xcb "$SHOT" "$OUT" "$(dirname "$VELMORA")" >"$VENUE_DIR/velmora.log" 2>&1
else
    QT_QPA_PLATFORM=xcb "$VELMORA" >"$VENUE_DIR/velmora.log" 2>&1 &
    pids+=($!)
    sleep "$WAIT"
    import -window Velmora "$OUT" 2>/dev/null || import -window root "$OUT"
fi
echo "Saved $OUT"
if [[ -s "$VENUE_DIR/velmora.log" ]]; then
    echo "--- velmora output ---"
    cat "$VENUE_DIR/velmora.log"
fi
