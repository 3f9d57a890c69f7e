#!/usr/bin/env bash
# Makes the Debian package from a finished build and checks it without installing it: its file
# list and fields, the menu entry and AppStream validators, lintian, and the packaged program
# unpacked into a temporary root, run against a private sound server.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
source "$src/scripts/lib/demo_venue.sh"
demo_venue_start
work=$VENUE_DIR/package
mkdir -p "$work"

fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/velmora_*.deb)
echo "package: $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/velmora \
    ./usr/share/velmora/Logos/Icon.png ./usr/share/velmora/Logos/horizontal_transparente.PNG \
    ./usr/share/velmora/VBCable/velmora-cable-setup.sh \
    ./usr/share/doc/velmora/user-guide.html ./usr/share/doc/velmora/copyright \
    ./usr/share/doc/velmora/changelog.gz ./usr/share/man/man1/velmora.1.gz \
    ./usr/share/applications/app.velmora.Velmora.desktop \
    ./usr/share/metainfo/app.velmora.Velmora.metainfo.xml ./usr/lib/systemd/user/velmora.service \
    ./usr/share/icons/hicolor/scalable/apps/velmora.svg \
    ./usr/share/icons/hicolor/48x48/apps/velmora.png \
    ./usr/share/icons/hicolor/128x128/apps/velmora.png \
    ./usr/share/icons/hicolor/256x256/apps/velmora.png; do
    grep -qxF "$want" <<<"$files" || fail "the package lacks $want"
done

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends were not computed from the libraries"
grep -q 'libpulse0' <<<"$depends" || fail "Depends lack the sound-server client library"
grep -q 'qt6-qpa-plugins' <<<"$depends" || fail "Depends lack Qt's platform plugins"
grep -q 'pulseaudio-utils' <<<"$recommends" || fail "Recommends lack the sound-server tools"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/app.velmora.Velmora.desktop" \
    || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.velmora.Velmora.metainfo.xml" \
    || fail "appstreamcli validate"
for size in 48 128 256; do
    got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png")
    [[ $got == "${size}x${size}" ]] || fail "the ${size} px icon is $got"
done

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"

exe=$root/usr/bin/velmora
[[ $("$exe" --version) == *2.0* ]] || fail "--version"
listing=$("$exe" --list-devices)
echo "$listing"
grep -q 'CABLE Input (Test Cable)' <<<"$listing" || fail "--list-devices does not list the cable"
grep -q 'Stage Microphone' <<<"$listing" || fail "--list-devices does not list the microphone"
echo "package checks passed"
