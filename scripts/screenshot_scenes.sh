#!/usr/bin/env bash
# Screenshots of the scenes for the docs, in the demo venue of screenshot.sh with four scenes and
# a weekly schedule: the header's scenes menu (docs/scenes-menu.png), the schedule dialog
# (docs/schedule-dialog.png) and the phone's remote page with its scene buttons
# (docs/phone-scenes.png). Needs the scenes_shot helper built, Xvfb, node with tests/browser's
# npm packages (npm ci there) and chromium.
# Usage: scripts/screenshot_scenes.sh [OUT_DIR]   (default docs)
# Environment: BUILD_DIR (default build), SCREEN (default 1920x1080).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${1:-docs}
[[ "$OUT" = /* ]] || OUT="$ROOT/$OUT"
BUILD_DIR=${BUILD_DIR:-build}
SCREEN=${SCREEN:-1920x1080}
SHOT="$ROOT/$BUILD_DIR/tests/scenes/scenes_shot"
[[ -x "$SHOT" ]] || { echo "No $SHOT: build the scenes_shot target first" >&2; exit 1; }

# shellcheck source=lib/demo_venue.sh
source "$ROOT/scripts/lib/demo_venue.sh"
demo_venue_start
# The demo venue's settings with scenes and a schedule.
python3 - "$XDG_CONFIG_HOME/Velmora/config.json" <<'PY'
import json, sys
path = sys.argv[1]
doc = json.load(open(path))
def zones(*parts):
    return [dict(idx=i, volume=v, muted=m, max_volume=x) for i, (v, m, x) in enumerate(parts)]
doc["scenes"] = [
    {"name": "Lunch", "zones": zones((0.6, False, 1.0), (0.5, False, 1.0), (0.45, True, 1.0), (0.7, False, 1.0)),
     "mics": [{"idx": 0, "volume": 0.7, "muted": False, "active_zones": [0, 1]}]},
    {"name": "Evening", "zones": zones((0.8, False, 1.0), (0.6, False, 1.0), (0.5, False, 1.0), (0.7, False, 1.0))},
    {"name": "Night", "zones": zones((0.7, False, 1.0), (0.25, False, 0.3), (0.5, False, 1.0), (0.7, False, 1.0)),
     "mics": [{"idx": 0, "volume": 0.7, "muted": True, "active_zones": [0]}]},
    {"name": "Closed", "zones": zones((0.0, True, 1.0), (0.0, True, 0.3), (0.0, True, 1.0), (0.0, True, 1.0))},
]
every = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
doc["schedule"] = [
    {"days": every, "time": "11:00", "scene": "Lunch"},
    {"days": every, "time": "18:00", "scene": "Evening"},
    {"days": every, "time": "22:00", "scene": "Night"},
    {"days": ["Fri", "Sat"], "time": "23:30", "scene": "Evening"},
    {"days": every, "time": "02:00", "scene": "Closed"},
]
json.dump(doc, open(path, "w"), indent=2)
PY

DISPLAY_NUM=${DISPLAY_NUM:-96}
Xvfb ":$DISPLAY_NUM" -screen 0 "${SCREEN}x24" -nolisten tcp >"$VENUE_DIR/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] && break; sleep 0.1; done
sleep 0.5

mkdir -p "$OUT"
URL_FILE="$VENUE_DIR/phone-url"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The pictures show the venue in the evening: the helper's local time is set (a POSIX zone) so
# that it is between 22:00 and 23:00 now, with Night in force.
SHOT_TZ=$(python3 -c 'import time; h = time.gmtime().tm_hour; print("VEN%d" % ((h - 22) % 24))')
TZ="$SHOT_TZ" VELMORA_SHOT_URL_FILE="$URL_FILE" VELMORA_REMOTE_PORT="$PORT" VELMORA_PROBE_ADDRESS=127.0.0.1 \
    QT_QPA_PLATFORM=xcb "$SHOT" "$OUT" "$ROOT/$BUILD_DIR/bin" >"$VENUE_DIR/velmora.log" 2>&1 &
shot_pid=$!
pids+=($shot_pid)
for _ in $(seq 300); do [[ -s "$URL_FILE" ]] && break; sleep 0.1; done
[[ -s "$URL_FILE" ]] || { cat "$VENUE_DIR/velmora.log"; echo "The helper gave no address" >&2; exit 1; }
node "$ROOT/scripts/lib/phone_shot.mjs" "$(cat "$URL_FILE")" "$OUT/phone-scenes.png"
touch "$URL_FILE.done"
wait "$shot_pid" || true
echo "--- helper output ---"
cat "$VENUE_DIR/velmora.log"
