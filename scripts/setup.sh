#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velmora needs.
# Idempotent: packages already present are skipped. Works as root or through sudo.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  portaudio19-dev libpulse-dev libspeexdsp-dev libkissfft-dev nlohmann-json3-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
)
RUN_PKGS=(
  qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins
  pulseaudio pulseaudio-utils libasound2-plugins
  fonts-noto-color-emoji fonts-dejavu
)
# Making and checking the Debian package (dpkg-shlibdeps, its file probe and the validators).
PACKAGE_PKGS=(dpkg-dev file lintian desktop-file-utils appstream)
TEST_PKGS=(
  sox xvfb xauth trayer imagemagick zbar-tools chromium wrk curl python3
  clang libclang-rt-14-dev nodejs npm
  # A private PipeWire session beside the private PulseAudio (they install side by side).
  pipewire pipewire-pulse wireplumber dbus-daemon
)

# A PipeWire system keeps its own PulseAudio service: the pulseaudio package would replace it.
# (Checked before anything is installed: the test packages bring pipewire-pulse along.)
if dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null | grep -q "install ok installed"; then
  tmp=()
  for p in "${RUN_PKGS[@]}"; do [[ "$p" == pulseaudio ]] || tmp+=("$p"); done
  RUN_PKGS=("${tmp[@]}")
fi

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  want+=("${TEST_PKGS[@]}" "${PACKAGE_PKGS[@]}")
elif [[ "${1:-}" == "--package" ]]; then
  want+=("${PACKAGE_PKGS[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# A machine that already has Node.js from elsewhere keeps it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
