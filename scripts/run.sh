#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora and starts it. Arguments go to velmora.
# Before the start, sound-setup.sh makes sure a sound server answers (starting the user's own
# PipeWire, or PulseAudio, when none does) and that the virtual cable exists.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
# A root shell or a box without a login has no runtime folder set: when no server answers
# without one, the server that sound-setup.sh starts and Velmora meet in the one a login gives.
# shellcheck source=lib/runtime_dir.sh
source scripts/lib/runtime_dir.sh
if [[ -z "${XDG_RUNTIME_DIR:-}" ]] && ! pactl info >/dev/null 2>&1; then
    ensure_runtime_dir || true
fi
./scripts/sound-setup.sh
exec ./build/bin/velmora "$@"
