#!/usr/bin/env bash
# What silent clients cost the other clients of the remote server (by hand; prints figures).
# Starts a server host on a free loopback port, then:
#   1. times one GET of the zone list while one silent connection is open;
#   2. runs wrk on the zone list, CONNECTIONS connections for SECONDS, twice: alone, and beside
#      SILENT connections that send nothing (each reopened as soon as the server drops it);
#      during the second run a probe client also sends one GET after another and prints its
#      answer times (wrk leaves requests still waiting at the end out of its figures, so a
#      stalled server can look fast in wrk's percentiles; the probe shows the stall).
# The host prints "PORT <n>" and optionally "URL <address>" (the page address with its key);
# it quits when its standard input closes.
# usage: remote_silent_load.sh HOST_PROGRAM [SECONDS] [CONNECTIONS] [SILENT]
#   HOST_PROGRAM: e.g. BUILD/tests/remote/remote_test_host
set -euo pipefail
host_bin=$1
seconds=${2:-10}
connections=${3:-10}
silent=${4:-5}

out=$(mktemp)
holder_pid=
# The host's input closes when the run is surely over, so it never outlives this script long.
"$host_bin" < <(sleep $((3 * seconds + 60))) >"$out" 2>/dev/null &
host_pid=$!
cleanup() {
    [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null || true
    kill "$host_pid" 2>/dev/null || true
    rm -f "$out"
}
trap cleanup EXIT
for _ in $(seq 100); do grep -q '^PORT ' "$out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$out")
key=$(sed -n 's/^URL .*[?&]key=\([A-Za-z0-9_-]*\).*/\1/p' "$out")
target="http://127.0.0.1:$port/api/zones${key:+?key=$key}"

# Holds N connections that never send a byte, reopening each one the server closes.
hold_silent() {
    exec python3 -c '
import selectors, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
sel = selectors.DefaultSelector()
def open_one():
    sel.register(socket.create_connection(("127.0.0.1", port)), selectors.EVENT_READ)
for _ in range(count):
    open_one()
while True:
    for key, _ in sel.select():
        s = key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            sel.unregister(s)
            s.close()
            open_one()
' "$port" "$1"
}

# Sends one GET after another for SECONDS; prints how many were answered and their times.
probe() {
    python3 -c '
import sys, time, urllib.request
url, seconds = sys.argv[1], float(sys.argv[2])
times, failed, end = [], 0, time.monotonic() + seconds
while time.monotonic() < end:
    begin = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            answer.read()
        times.append(1000 * (time.monotonic() - begin))
    except OSError:
        failed += 1
times.sort()
pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else float("nan")
print(f"probe: {len(times)} answered, {failed} failed; p50 {pick(0.5):.1f} ms, "
      f"p99 {pick(0.99):.1f} ms, max {pick(1.0):.1f} ms")
' "$target" "$1"
}

echo "== one GET of the zone list while one silent connection is open"
hold_silent 1 &
holder_pid=$!
sleep 0.5
python3 - "$target" <<'PY'
import sys, time, urllib.request
begin = time.monotonic()
with urllib.request.urlopen(sys.argv[1], timeout=30) as answer:
    status = answer.status
    answer.read()
print(f"status {status}, answered in {1000 * (time.monotonic() - begin):.1f} ms")
PY
kill "$holder_pid"; wait "$holder_pid" 2>/dev/null || true; holder_pid=

echo "== wrk, $connections connections, ${seconds}s, alone"
wrk -t1 -c"$connections" -d"${seconds}s" --latency "$target"

echo "== wrk, $connections connections, ${seconds}s, beside $silent silent connections"
hold_silent "$silent" &
holder_pid=$!
sleep 0.5
probe "$seconds" &
probe_pid=$!
wrk -t1 -c"$connections" -d"${seconds}s" --timeout 30s --latency "$target"
wait "$probe_pid"
