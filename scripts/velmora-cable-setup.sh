#!/bin/sh
# Creates the Velmora Virtual Cable for the current user: a null sink "CABLE Input (Velmora
# Virtual Cable)" that players send music to, and a source "CABLE Output (Velmora Virtual Cable)"
# that records it. Loaded now through pactl (when a sound server answers) and made persistent
# for the next logins: a drop-in for PipeWire's pulse server, or an include for PulseAudio's
# per-user default.pa. Needs no root. Running it again changes nothing.
# With --second it makes the second cable instead, "CABLE B Input" and "CABLE B Output", for a
# zone that plays music of its own: the same way, beside the first cable, which it neither needs
# nor touches (its own drop-in file, its own marked block in default.pa).
# Velmora's start-up gate starts it detached, so it reports through notify-send when present.
# Usage: velmora-cable-setup.sh [--second]
set -u

usage() {
    printf 'Usage: %s [--second]\n' "${0##*/}" >&2
}

second=0
case $# in
0) ;;
1)
    if [ "$1" = --second ]; then
        second=1
    else
        usage
        exit 2
    fi
    ;;
*)
    usage
    exit 2
    ;;
esac

if [ "$second" -eq 1 ]; then
    SINK=velmora_cable_b
    SOURCE=velmora_cable_b_out
    IN_DESC='CABLE B Input'
    OUT_DESC='CABLE B Output'
    MARK_BEGIN='### Velmora Virtual Cable B (begin)'
    MARK_END='### Velmora Virtual Cable B (end)'
    DROP_IN=velmora-cable-b.conf
    LABEL='Velmora Virtual Cable B'
    NAME='The second cable (CABLE B Input and CABLE B Output)'
    READY="$NAME is installed. Choose CABLE B Input as a zone's source."
else
    SINK=velmora_cable
    SOURCE=velmora_cable_out
    IN_DESC='CABLE Input (Velmora Virtual Cable)'
    OUT_DESC='CABLE Output (Velmora Virtual Cable)'
    MARK_BEGIN='### Velmora Virtual Cable (begin)'
    MARK_END='### Velmora Virtual Cable (end)'
    DROP_IN=velmora-cable.conf
    LABEL='Velmora Virtual Cable'
    NAME='The Velmora Virtual Cable'
    READY="$NAME is installed. Restart Velmora to use it."
fi
CONFIG_HOME=${XDG_CONFIG_HOME:-${HOME:-/tmp}/.config}

say() {
    printf '%s\n' "$1"
    if command -v notify-send >/dev/null 2>&1; then
        notify-send -a Velmora "Velmora" "$1" >/dev/null 2>&1 || true
    fi
}

server_up=0
if command -v pactl >/dev/null 2>&1 && pactl info >/dev/null 2>&1; then
    server_up=1
fi

on_pipewire=0
if [ "$server_up" -eq 1 ] && pactl info 2>/dev/null | grep -qi '^Server Name:.*PipeWire'; then
    on_pipewire=1
elif [ "$server_up" -eq 0 ] && command -v pipewire-pulse >/dev/null 2>&1; then
    on_pipewire=1
fi

# Persistent: loaded again by the sound server at every login.
if [ "$on_pipewire" -eq 1 ]; then
    dir="$CONFIG_HOME/pipewire/pipewire-pulse.conf.d"
    mkdir -p "$dir" || exit 1
    cat >"$dir/$DROP_IN" <<CONF
# $LABEL, written by Velmora's cable set-up.
pulse.cmd = [
    { cmd = "load-module" args = "module-null-sink sink_name=$SINK rate=48000 sink_properties='device.description=\\"$IN_DESC\\"'" flags = [ "nofail" ] }
    { cmd = "load-module" args = "module-remap-source master=$SINK.monitor source_name=$SOURCE source_properties='device.description=\\"$OUT_DESC\\"'" flags = [ "nofail" ] }
]
CONF
else
    dir="$CONFIG_HOME/pulse"
    pa="$dir/default.pa"
    mkdir -p "$dir" || exit 1
    if [ ! -f "$pa" ]; then
        # A per-user default.pa replaces the system one, so it starts by including it.
        if [ -f /etc/pulse/default.pa ]; then
            printf '.include /etc/pulse/default.pa\n' >"$pa" || exit 1
        else
            : >"$pa" || exit 1
        fi
    fi
    if ! grep -qF "$MARK_BEGIN" "$pa"; then
        esc_in=$(printf '%s' "$IN_DESC" | sed 's/ /\\ /g')
        esc_out=$(printf '%s' "$OUT_DESC" | sed 's/ /\\ /g')
        {
            printf '\n%s\n' "$MARK_BEGIN"
            printf '.nofail\n'
            printf 'load-module module-null-sink sink_name=%s rate=48000 sink_properties=device.description="%s"\n' \
                "$SINK" "$esc_in"
            printf 'load-module module-remap-source master=%s.monitor source_name=%s source_properties=device.description="%s"\n' \
                "$SINK" "$SOURCE" "$esc_out"
            printf '.fail\n%s\n' "$MARK_END"
        } >>"$pa" || exit 1
    fi
fi

# Now: load the cable into the running server unless it is there already.
if [ "$server_up" -eq 1 ]; then
    if ! pactl list short sinks 2>/dev/null | awk '{print $2}' | grep -qx "$SINK"; then
        pactl load-module module-null-sink sink_name="$SINK" rate=48000 \
            "sink_properties='device.description=\"$IN_DESC\"'" >/dev/null || {
            say "$NAME could not be created. It will be loaded at the next login."
            exit 1
        }
    fi
    if ! pactl list short sources 2>/dev/null | awk '{print $2}' | grep -qx "$SOURCE"; then
        pactl load-module module-remap-source master="$SINK.monitor" source_name="$SOURCE" \
            "source_properties='device.description=\"$OUT_DESC\"'" >/dev/null || true
    fi
    say "$READY"
else
    say "$NAME is set up and will be loaded at the next login."
fi
exit 0
