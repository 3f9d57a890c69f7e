#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora and starts it. Arguments go to velmora.
# Before the start, sound-setup.sh makes sure a sound server answers (starting the user's own
# PulseAudio when none does) and that the virtual cable exists.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
./scripts/sound-setup.sh
exec ./build/bin/velmora "$@"
