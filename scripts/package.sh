#!/usr/bin/env bash
# Builds Velmora (without tests and benchmarks) into ./build-package (or $BUILD_DIR) and makes
# its Debian package there: build-package/velmora_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --package
BUILD_DIR=${BUILD_DIR:-build-package}
BUILD_DIR=$BUILD_DIR ./scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCH=OFF
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/velmora_*.deb
