#!/usr/bin/env bash
# A bounded load run on the remote server (by hand): starts remote_test_host on a free loopback
# port and runs wrk against the zone interface and the page. Prints wrk's figures.
# usage: load.sh BUILD_DIR [SECONDS] [CONNECTIONS] [LOGO_FILE]
set -euo pipefail
build=$1
seconds=${2:-10}
connections=${3:-10}
logo=${4:-}
host_bin="$build/tests/remote/remote_test_host"
out=$(mktemp)
# The host's input closes when the run is surely over, so it never outlives this script long.
"$host_bin" 0 "$logo" < <(sleep $((2 * seconds + 10))) >"$out" 2>/dev/null &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q '^URL ' "$out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$out")
key=$(sed -n 's/^URL .*[?&]key=\([A-Za-z0-9_-]*\).*/\1/p' "$out")
echo "== GET /api/zones with the key, $connections connections, ${seconds}s"
wrk -t1 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$port/api/zones?key=$key"
echo "== GET / with the key, $connections connections, ${seconds}s"
wrk -t1 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$port/?key=$key"
