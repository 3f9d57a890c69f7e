#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora and starts it. Arguments go to velmora.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec ./build/bin/velmora "$@"
