# shellcheck shell=bash
# Sourced by bench/soak.sh for `soak.sh day`: a venue's day, compressed. Besides the plain run it
#   - runs a compile beside it (bench/load.sh compile) for COMPILE_FOR of every COMPILE_EVERY;
#   - restarts the venue's sound server every RESTART_EVERY (down RESTART_DOWN; by turns a clean
#     stop and a crash), with the same configuration;
#   - unplugs zone 1's device every REPLUG_EVERY for UNPLUG_FOR (unloads its module, loads it
#     again);
#   - stops "the other computer" (a second private server on 127.0.0.1 whose sink zone 2 plays
#     to through a tunnel, added with velmora --add-network-speaker) for DROP_FOR every
#     DROP_EVERY;
#   - records all along zone 1 (Bar), the cable, and module-loopback latency_msec=40 from the
#     cable to a reference sink, as channels of one null sink ("meter"; on PipeWire, or with
#     VELMORA_BENCH_SEPARATE=1, three null sinks recorded each on its own, since PipeWire
#     records a remapped sink's monitor in pieces), and the network speaker on the other
#     computer; build/bench/soak_meter says where each fell silent and where it glitched (the
#     continuity check of tests/support).
# The cable carries a steady 997 Hz sine (the continuity check's signal). Zone 1 gets no AUX
# route here (the microphone goes to Terrace and to Kitchen, which has no device), so its
# recording is the sine alone, and the muted Lounge stays silent (AUX sound ignores a zone's
# mute).
# All times are seconds; the defaults are a venue's (15 min, 30 min, 10 min, an hour).

day_settings() {
    COMPILE_EVERY=${COMPILE_EVERY:-900} COMPILE_FOR=${COMPILE_FOR:-120}
    RESTART_EVERY=${RESTART_EVERY:-1800} RESTART_DOWN=${RESTART_DOWN:-1}
    REPLUG_EVERY=${REPLUG_EVERY:-600} UNPLUG_FOR=${UNPLUG_FOR:-5}
    DROP_EVERY=${DROP_EVERY:-3600} DROP_FOR=${DROP_FOR:-60}
    HOUR=${HOUR:-3600} SETTLE=${SETTLE:-600}
    METER="$BUILD_DIR/bench/soak_meter"
    VELMORA="$BUILD_DIR/bin/velmora"
    local p
    for p in "$METER" "$VELMORA"; do
        [[ -x "$p" ]] || { echo "No $p: build first (./scripts/build.sh)" >&2; exit 1; }
    done
    FAULTS="$VENUE_DIR/faults" BACKS="$VENUE_DIR/backs"
    VENUE_METER="$VENUE_DIR/meter_venue" NET_METER="$VENUE_DIR/meter_net"
    : >"$FAULTS"
    : >"$BACKS"
    SPLIT_METER=0
    [[ $(sound_server_kind) == pipewire || -n "${VELMORA_BENCH_SEPARATE:-}" ]] && SPLIT_METER=1
    : >"$VENUE_METER"
    : >"$NET_METER"
    local name
    for name in cable zone loop; do : >"$VENUE_METER.$name"; done
    # shellcheck disable=SC2034 # reached through namerefs
    venue_pids=() venue_meters=() bar_pids=() bar_meters=() net_pids=() net_meters=()
    compile_pid="" pending=() DROP_FROM=""
}

# Every pactl call of the day has a time limit: a server that hangs as it restarts must not
# hang the run.
day_pactl() { timeout 10 pactl "$@"; }

# The soak_meter lines of NAME (cable, zone, loop): one file for all on one meter, a file each
# when they are recorded apart.
venue_meter() { if ((SPLIT_METER)); then echo "$VENUE_METER.$1"; else echo "$VENUE_METER"; fi; }
# The one file with every venue meter's lines (gathered anew when recorded apart).
venue_meter_all() {
    ((SPLIT_METER)) && cat "$VENUE_METER".{cable,zone,loop} >"$VENUE_METER"
    echo "$VENUE_METER"
}

# A recorded sink: a remapped pair of the meter's channels (FROM,TO), or a null sink of its own.
day_sink() {
    local name=$1 pair=$2 description=$3
    if ((SPLIT_METER)); then
        echo "module-null-sink sink_name=$name rate=48000 channels=2 sink_properties='device.description=\"$description\"'"
    else
        echo "module-remap-sink master=meter channels=2 rate=48000 remix=no channel_map=front-left,front-right sink_name=$name master_channel_map=$pair sink_properties='device.description=\"$description\"'"
    fi
}

# The venue's devices. The meter's channels: cable 0-1, zone 1 (bar) 2-3, reference 4-5.
day_modules() {
    local d="device.description"
    cat <<PA
module-null-sink sink_name=idle sink_properties='$d="Nowhere (default sink)"'
PA
    ((SPLIT_METER)) ||
        echo "module-null-sink sink_name=meter rate=48000 format=float32le channels=6 channel_map=aux0,aux1,aux2,aux3,aux4,aux5"
    cat <<PA
$(day_sink cable aux0,aux1 "CABLE Input (Test Cable)")
module-remap-source master=cable.monitor source_name=cable_out source_properties='$d="CABLE Output (Test Cable)"'
$BAR_MODULE
$(day_sink ref aux4,aux5 "Reference (module-loopback)")
module-null-sink sink_name=lounge sink_properties='$d="Lounge Speakers"'
module-null-sink sink_name=stage sink_properties='$d="Stage Feed"'
module-remap-source master=stage.monitor source_name=stage_mic source_properties='$d="Stage Microphone"'
module-loopback source=cable.monitor sink=ref latency_msec=40
PA
}

day_venue_start() {
    # shellcheck disable=SC2089 # one module line, quotes and all, as pactl and the configuration take it
    BAR_MODULE=$(day_sink bar aux2,aux3 "Bar Speakers")
    OTHER_PORT=$(free_port)
    _venue_servers+=(other)
    sound_server_start other "$VENUE_DIR/other" "$VENUE_DIR/other/run" "$OTHER_PORT" \
        "module-null-sink sink_name=garden sink_properties='device.description=\"Garden Speakers\"'" || exit 1
    OTHER_SERVER=$(sound_server_address other)
    local modules
    mapfile -t modules < <(day_modules)
    demo_venue_server "${modules[@]}"
    day_pactl set-default-sink idle || echo "[Day] the sound server did not take its default sink (pactl failed)"
    # On PipeWire the speaker is added as the user guide advises there: loaded at every start of
    # the sound server, since a tunnel loaded while it runs holds up its PulseAudio service (and
    # so every zone) until the other computer has answered.
    local persist=()
    [[ $(sound_server_kind) == pipewire ]] && persist=(--persistent)
    "$VELMORA" --add-network-speaker "127.0.0.1:$OTHER_PORT" garden "${persist[@]}" >"$VENUE_DIR/speaker.log" 2>&1 ||
        { echo "The network speaker could not be added:" >&2; cat "$VENUE_DIR/speaker.log" >&2; exit 1; }
    NET_SINK="velmora_net_127.0.0.1_${OTHER_PORT}_garden"
    demo_venue_config bar "$NET_SINK" lounge "" -- 1 3
    day_venue_players
    day_net_recorder
    echo "[Day] $(sound_server_kind) servers; zone 2 plays to $NET_SINK; the meter records cable, zone 1 and module-loopback"
}

# A recorder of SOURCE on SERVER piped into soak_meter (CHANNELS, then NAME=CHANNEL...), its
# lines appended to LOG. The recorder's id goes into the array named PLAYERS, the meter's into
# the one named METERS: the meter ends by itself, its last lines written, once the recorder
# has gone (as it does with its server).
day_recorder() {
    local -n players=$1 meters=$2
    local server=$3 source=$4 log=$5 channels=$6
    shift 6
    local fifo
    fifo=$(mktemp -u "$VENUE_DIR/rec.XXXXXX")
    mkfifo "$fifo"
    "$METER" "$channels" "$@" <"$fifo" >>"$log" &
    meters+=($!)
    PULSE_SERVER=$server parec --device="$source" --format=float32le --rate=48000 \
        --channels="$channels" --no-remap --no-remix --raw --latency-msec=20 >"$fifo" 2>/dev/null &
    players+=($!)
}

# A silent stream into SINK (CHANNELS) on SERVER, its id added to the array named first: a
# null sink renders in small steps only while some stream asks for it, and left alone delivers
# a new recorder its first frames only after up to 2 s.
day_keepalive() {
    local -n ids=$1
    PULSE_SERVER=$2 pacat --device="$3" --format=float32le --rate=48000 --channels="$4" \
        --no-remap --raw --latency-msec=10 </dev/zero 2>/dev/null &
    ids+=($!)
}

# The recorder of zone 1's own sink when recorded apart, with ids of its own: it is ended
# before its sink is unloaded (PipeWire moves a recorder whose source goes to another source
# instead of ending it, and its meter would write on into the zone's file beside the new one),
# and started again once the new sink's monitor exists (up to 5 s).
day_bar_recorder() {
    local _
    for _ in $(seq 50); do
        day_pactl list short sources | awk '$2 == "bar.monitor" {f = 1} END {exit !f}' && break
        sleep 0.1
    done
    day_recorder bar_pids bar_meters "$PULSE_SERVER" bar.monitor "$(venue_meter zone)" 2 zone=0
}

# What plays and records on the venue's server; started again after each restart.
day_venue_players() {
    if ((SPLIT_METER)); then
        day_recorder venue_pids venue_meters "$PULSE_SERVER" cable.monitor "$(venue_meter cable)" 2 cable=0
        day_bar_recorder
        day_recorder venue_pids venue_meters "$PULSE_SERVER" ref.monitor "$(venue_meter loop)" 2 loop=0
    else
        day_keepalive venue_pids "$PULSE_SERVER" meter 6
        day_recorder venue_pids venue_meters "$PULSE_SERVER" meter.monitor "$VENUE_METER" 6 cable=0 zone=2 loop=4
    fi
    local fifo="$VENUE_DIR/sine.fifo"
    [[ -p "$fifo" ]] || mkfifo "$fifo"
    # Written through standard output: sox opens a named output file for reading too, and would
    # then wait for ever once its reader is gone.
    sox -q -n -r 48000 -c 2 -b 32 -e floating-point -t raw - synth 86400 sine 997 vol 0.5 \
        >"$fifo" 2>/dev/null &
    venue_pids+=($!)
    pacat --device=cable --format=float32le --rate=48000 --channels=2 --raw <"$fifo" 2>/dev/null &
    venue_pids+=($!)
    [[ -f "$VENUE_DIR/tone.wav" ]] ||
        sox -n -r 48000 -c 2 -b 16 "$VENUE_DIR/tone.wav" synth 30 sine 440 sine 660 vol 0.08
    (while paplay --device=stage "$VENUE_DIR/tone.wav" 2>/dev/null; do :; done) &
    venue_pids+=($!)
}

day_net_recorder() {
    day_keepalive net_pids "$OTHER_SERVER" garden 2
    day_recorder net_pids net_meters "$OTHER_SERVER" garden.monitor "$NET_METER" 2 net=0
}

# Ends the processes of an array (named) by id and forgets them.
day_end_all() {
    local -n list=$1
    local p
    for p in "${list[@]+"${list[@]}"}"; do kill "$p" 2>/dev/null || true; done
    for p in "${list[@]+"${list[@]}"}"; do wait "$p" 2>/dev/null || true; done
    list=()
}

# Ends the players of a server (named array), then waits up to 5 s for its meters (named) to
# write their last lines.
day_end_recording() {
    local -n meters_of=$2
    local p _
    day_end_all "$1"
    for p in "${meters_of[@]+"${meters_of[@]}"}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    done
    day_end_all "$2"
}

fault_log() { echo "$*" >>"$FAULTS"; }
now_s() { echo "$EPOCHREALTIME"; }
since_start() { awk -v t="$1" -v s="$START" 'BEGIN {printf "%.0f", t - s}'; }

day_replug() {
    local n=$1 index from back
    index=$(day_pactl list short modules |
        awk -v kind="${BAR_MODULE%% *}" '$2 == kind && /[ \t]sink_name=bar / {print $1; exit}')
    from=$(now_s)
    ((SPLIT_METER)) && day_end_recording bar_pids bar_meters
    if [[ -z "$index" ]] || ! day_pactl unload-module "$index"; then
        echo "[Day] replug $n: zone 1's device was not there to unplug"
        return
    fi
    sleep "$UNPLUG_FOR"
    day_pactl load-module "${BAR_MODULE%% *}" "${BAR_MODULE#* }" >/dev/null ||
        echo "[Day] replug $n: the device did not load again"
    back=$(now_s)
    ((SPLIT_METER)) && day_bar_recorder
    fault_log replug "$n" "$from" "$back"
    pending+=("replug $n $back")
    echo "[Day] $(since_start "$from") s: zone 1's device unplugged for ${UNPLUG_FOR} s (replug $n)"
}

day_restart() {
    local n=$1 how=term from up
    ((n % 2 == 0)) && how="kill"
    from=$(now_s)
    sound_server_stop venue "$how"
    day_end_recording venue_pids venue_meters
    day_end_recording bar_pids bar_meters
    sleep "$RESTART_DOWN"
    # A PipeWire session now and then comes up with its pulse server not answering (WirePlumber:
    # "pending linkable(s) not activated"): it is stopped and started once more.
    if ! _ss_launch venue; then
        echo "[Day] restart $n: the sound server did not answer; stopped and started once more"
        sound_server_stop venue kill
        _ss_launch venue || { echo "[Day] the sound server did not start again" >&2; exit 1; }
    fi
    up=$(now_s)
    day_pactl set-default-sink idle || echo "[Day] the sound server did not take its default sink (pactl failed)"
    day_venue_players
    fault_log restart "$n" "$from" "$up" "$how"
    pending+=("restart $n $up")
    local words="stopped with SIGTERM"
    [[ $how == kill ]] && words="killed (SIGKILL, as a crash)"
    echo "[Day] $(since_start "$from") s: sound server $words, started again after ${RESTART_DOWN} s (restart $n)"
}

day_drop_begin() {
    DROP_FROM=$(now_s)
    sound_server_stop other
    day_end_recording net_pids net_meters
    echo "[Day] $(since_start "$DROP_FROM") s: the network speaker's computer goes for ${DROP_FOR} s (drop $1)"
}

day_drop_end() {
    local up
    _ss_launch other || { echo "[Day] the other computer's server did not start again" >&2; exit 1; }
    up=$(now_s)
    day_net_recorder
    fault_log drop "$1" "$DROP_FROM" "$up"
    pending+=("drop $1 $up")
    DROP_FROM=""
}

day_compile_begin() {
    local n=$1 seconds=$2
    "$ROOT/bench/load.sh" compile sleep "$seconds" &
    compile_pid=$!
    fault_log compile "$n" "$(now_s)" "$(awk -v t="$EPOCHREALTIME" -v s="$seconds" 'BEGIN {printf "%.3f", t + s}')"
    echo "[Day] $(since_start "$EPOCHREALTIME") s: a compile runs beside for $seconds s (compile $n)"
}

day_compile_reap() {
    [[ -n "$compile_pid" ]] && ! kill -0 "$compile_pid" 2>/dev/null || return 0
    wait "$compile_pid" 2>/dev/null || true
    compile_pid=""
}

# Whether and when the sound of NAME came back after T, from a meter's lines: "back SECONDS",
# "silent SINCE" (not yet), or "pending".
sound_back() {
    awk -v name="$2" -v t="$3" -f "$ROOT/bench/soak_back.awk" "$1"
}

# Settles the faults whose sound-back can be told (the meter's lines come up to 5 s late);
# after 60 s of silence a fault is settled as not back. Prints one line for each and keeps it in
# BACKS ("KIND N T ZONE NET CABLE": seconds, "none" when not back, "-" when not measured). The
# cable's own return is the reference for zone 1: after a restart the server renders a null
# sink's first block only some time after it answers (on PulseAudio nearly 2 s), and nothing
# on the meter, the zone included, can sound before that.
day_settle() {
    local keep=() p kind n t zone net cable age
    for p in "${pending[@]+"${pending[@]}"}"; do
        read -r kind n t <<<"$p"
        age=$(awk -v t="$t" -v now="$EPOCHREALTIME" 'BEGIN {printf "%d", now - t}')
        zone="back -" cable="back -"
        if ((age >= 8)); then
            if [[ $kind != drop ]]; then
                zone=$(sound_back "$(venue_meter zone)" zone "$t")
                cable=$(sound_back "$(venue_meter cable)" cable "$t")
            fi
            net=$(sound_back "$NET_METER" net "$t")
        fi
        if ((age < 8)) || { ((age < 60)) && [[ "$zone $net $cable" != back*back*back* ]]; }; then
            keep+=("$p")
            continue
        fi
        echo "$kind $n $t $(back_value "$zone") $(back_value "$net") $(back_value "$cable")" >>"$BACKS"
        if [[ $kind == drop ]]; then
            echo "[Day] drop $n: the network speaker $(back_words "$net")"
        else
            echo "[Day] $kind $n: zone 1 $(back_words "$zone") (the cable itself $(back_words "$cable")); the network speaker $(back_words "$net")"
        fi
    done
    pending=("${keep[@]+"${keep[@]}"}")
}

back_value() { if [[ $1 == back* ]]; then echo "${1#back }"; else echo none; fi; }
back_words() {
    case $1 in
    back*) echo "back after ${1#back } s" ;;
    silent*) echo "NOT back after ${1#silent } s" ;;
    *) echo "not measured" ;;
    esac
}

# The day's own columns of a row: the network speaker's level, the phone's requests since the
# last row (failed, slower than 100 ms, slowest), glitches so far outside the faults (zone 1,
# loopback) and what runs beside.
day_row() {
    local since=$1 net phone glitches state=""
    net=$(level_of garden "$OTHER_SERVER" || true)
    phone=$(awk -v from="$since" '$1 > from {n++; if ($2 != 200) f++; else if ($3 > 100) s++; if ($3 > m) m = $3}
        END {printf "%d %d %.1f", f, s, m}' "$PHONE_LOG")
    glitches=$(awk -v mode=count -f "$ROOT/bench/soak_report.awk" "$FAULTS" /dev/null /dev/null \
        "$(venue_meter_all)")
    [[ -n "$compile_pid" ]] && state=compile
    [[ -n "${DROP_FROM:-}" ]] && state+=${state:++}drop
    echo "${net:-none} $phone $glitches ${state:--}"
}

day_stop() {
    day_end_recording venue_pids venue_meters
    day_end_recording bar_pids bar_meters
    day_end_recording net_pids net_meters
    if [[ -n "${compile_pid:-}" ]]; then
        kill "$compile_pid" 2>/dev/null || true
        wait "$compile_pid" 2>/dev/null || true
    fi
    compile_pid=""
}
