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
ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "$(nproc)" || status=$?
# ThreadSanitizer on the engine's fake-layer tests: about a minute on 2 cores.
./scripts/tsan.sh || status=$?
exit "$status"
