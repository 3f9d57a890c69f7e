#!/usr/bin/env bash
# How long Velmora takes from its start to a window on the screen, in the demo venue (a private
# sound server with a cable, three speakers and a microphone; a user who finished set-up) under
# Xvfb. Starts it RUNS times (default 5) and prints each time and the median. Prints figures;
# never fails on them.
# Usage: bench/start_time.sh [RUNS]   Environment: BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-5}
BUILD_DIR=${BUILD_DIR:-build}
[[ "$BUILD_DIR" = /* ]] || BUILD_DIR="$ROOT/$BUILD_DIR"
VELMORA="$BUILD_DIR/bin/velmora"
[[ -x "$VELMORA" ]] || { echo "No $VELMORA: build first (./scripts/build.sh)" >&2; exit 1; }
# shellcheck source=../scripts/lib/demo_venue.sh
source "$ROOT/scripts/lib/demo_venue.sh"
demo_venue_start
# A display of its own: Xvfb takes a free number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$VENUE_DIR/display" \
    >"$VENUE_DIR/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$VENUE_DIR/display" ]] && break; sleep 0.1; done
[[ -s "$VENUE_DIR/display" ]] || { echo "Xvfb did not start:" >&2; cat "$VENUE_DIR/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$VENUE_DIR/display")"
export DISPLAY

times=()
for run in $(seq "$RUNS"); do
    start=$(date +%s%N)
    QT_QPA_PLATFORM=xcb "$VELMORA" >"$VENUE_DIR/velmora$run.log" 2>&1 &
    app=$!
    shown=""
    for _ in $(seq 1000); do
        if xwininfo -root -tree 2>/dev/null | grep -q '"Velmora".*[0-9]x[0-9]'; then
            if xwininfo -name Velmora 2>/dev/null | grep -q "Map State: IsViewable"; then
                shown=$(date +%s%N)
                break
            fi
        fi
        sleep 0.005
    done
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    if [[ -z "$shown" ]]; then
        echo "run $run: no window within the wait"
        continue
    fi
    ms=$(((shown - start) / 1000000))
    times+=("$ms")
    echo "run $run: window shown after $ms ms"
done
if ((${#times[@]})); then
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    echo "start to window: median $median ms of ${#times[@]} runs"
fi
