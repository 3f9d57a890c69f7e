#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora with its tests and runs the whole suite.
# Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --tests
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR=$BUILD_DIR ./scripts/build.sh -DVELMORA_BUILD_TESTS=ON
# --- remote control: browser test dependencies (playwright-core; the browser is the system's) ---
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
# --- end remote control ---
export QT_QPA_PLATFORM=offscreen
status=0
# ThreadSanitizer on the engine's fake-layer tests (about a minute of CPU on 2 cores), built and
# run beside the suite at the lowest priority: most of the suite's time is sound tests waiting
# on real time, so it takes the CPU they leave idle. Its output follows the suite's.
TSAN_LOG=$(mktemp)
nice -n 19 ./scripts/tsan.sh >"$TSAN_LOG" 2>&1 &
TSAN_PID=$!
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "$(nproc)" || status=$?
tsan_status=0
wait "$TSAN_PID" || tsan_status=$?
cat "$TSAN_LOG"
rm -f "$TSAN_LOG"
[[ $tsan_status -eq 0 ]] || status=$tsan_status
exit "$status"
