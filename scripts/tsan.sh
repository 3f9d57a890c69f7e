#!/usr/bin/env bash
# Builds the engine's fake-layer tests (engine, zone players, AUX channels, the rings) with
# ThreadSanitizer into ./build-tsan (or $TSAN_BUILD_DIR) and runs them; exits non-zero on any
# race report or failed test. About a minute on 2 cores from a fresh folder.
set -euo pipefail
cd "$(dirname "$0")/.."
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
TARGETS=(test_audio_logic test_mic_channel)
cmake -S . -B "$TSAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON \
    -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build "$TSAN_BUILD_DIR" --parallel "$(nproc)" --target "${TARGETS[@]}"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
for t in "${TARGETS[@]}"; do
    echo "[tsan] $t"
    "$TSAN_BUILD_DIR/tests/audio/$t" --gtest_brief=1
done
echo "[tsan] clean"
