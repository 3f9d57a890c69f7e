#!/usr/bin/env bash
# Runs a test program on a private X display (Xvfb) with a system tray (trayer), on Qt's xcb
# platform and without a D-Bus session, so Qt uses the X11 tray protocol:
#   run_with_tray.sh PROGRAM [ARGS...]
set -euo pipefail
dir=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the given descriptor.
exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.05; done
exec 3>&-
[[ -s "$dir/display" ]] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"

unset DBUS_SESSION_BUS_ADDRESS
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >"$dir/trayer.log" 2>&1 &
pids+=($!)

export QT_QPA_PLATFORM=xcb
"$@"
