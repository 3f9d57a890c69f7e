#!/usr/bin/env bash
# A long run of Velmora in a demo venue (a private sound server: PulseAudio, or PipeWire with
# VELMORA_TEST_SERVER=pipewire; music into the cable, a microphone routed to two zones, the
# remote control polled like a phone every second, with its access key as the phone page sends
# it, and a volume changed from it at every sample; in the window a zone's settings popup opened
# and closed, a mute toggled and the window made narrow and wide, in turn). Prints, every
# INTERVAL seconds, the process's memory, threads, open files and CPU, the sound level reaching
# the Bar speakers and the muted Lounge, and the remote interface's answer time; then a summary.
# `day` adds a venue's day, compressed: a compile beside it, sound server restarts, a device
# unplugged and plugged in again, the network speaker's computer going away, and the continuity
# of zone 1 against module-loopback recorded all along (see bench/soak_day.sh); each row then
# also gives the network speaker's level, the phone's failed and slow (over 100 ms) requests
# and its slowest since the last row, and the glitches so far; the summary is a table per hour.
# Usage: bench/soak.sh [day]
# Environment: BUILD_DIR (default build), DURATION (seconds; default 600, a day 7200), INTERVAL
# (seconds; default 30, a day 60), PORT (the remote control's port; default a free one), LOG_DIR
# (when set, the run's files are copied there at the end: rows, phone requests, faults, the
# meters' lines, Velmora's output with the time of each line, the servers' output); a day's intervals: see bench/soak_day.sh.
set -euo pipefail
# The run is one function called on the last line, so bash has read the whole file before it
# starts: editing the script during a long run cannot derail the run.
soak() {
    cd "$(dirname "$0")/.."
    ROOT=$PWD
    MODE=${1:-plain}
    [[ $MODE == plain || $MODE == day ]] || { echo "usage: bench/soak.sh [day]" >&2; exit 2; }
    BUILD_DIR=${BUILD_DIR:-build}
    [[ "$BUILD_DIR" = /* ]] || BUILD_DIR="$ROOT/$BUILD_DIR"
    if [[ $MODE == day ]]; then DURATION=${DURATION:-7200} INTERVAL=${INTERVAL:-60}
    else DURATION=${DURATION:-600} INTERVAL=${INTERVAL:-30}; fi
    HOST="$BUILD_DIR/bench/velmora_soak_host"
    [[ -x "$HOST" ]] || { echo "No $HOST: build first (./scripts/build.sh)" >&2; exit 1; }

    # shellcheck source=../scripts/lib/demo_venue.sh
    source "$ROOT/scripts/lib/demo_venue.sh"
    # shellcheck source=soak_day.sh
    source "$ROOT/bench/soak_day.sh"
    PORT=${PORT:-$(free_port)}
    if [[ $MODE == day ]]; then
        demo_venue_prepare
        day_settings
        day_venue_start
    else
        demo_venue_start
    fi
    PHONE_LOG="$VENUE_DIR/phone.log"
    : >"$PHONE_LOG"
    if [[ $MODE == day ]]; then trap 'set +e; day_stop; keep_logs; demo_venue_stop' EXIT
    else trap 'set +e; keep_logs; demo_venue_stop' EXIT; fi

    START=$EPOCHREALTIME
    # Its lines carry the wall-clock time they came, as the faults and meters do.
    VELMORA_REMOTE_PORT=$PORT QT_QPA_PLATFORM=offscreen "$HOST" "$BUILD_DIR/bin" \
        > >(stamp_lines >"$VENUE_DIR/velmora.log") 2>&1 &
    VPID=$!
    pids+=("$VPID")
    phone_key || { echo "The remote control did not start" >&2; cat "$VENUE_DIR/velmora.log" >&2; exit 1; }
    echo "[Soak] remote control on port $PORT, asked with its access key as a phone does"

    # A phone with the remote page open, until the run's end is asked for (phone.stop): its
    # last request is then over before Velmora is told to quit.
    (while [[ ! -e "$VENUE_DIR/phone.stop" ]]; do phone poll GET /api/zones || true; sleep 1; done) &
    PHONE_PID=$!
    pids+=("$PHONE_PID")

    TICK=$(getconf CLK_TCK)
    rows="$VENUE_DIR/rows"
    : >"$rows"
    last_ticks=$(cpu_ticks)
    last_time=$EPOCHSECONDS
    last_wall=$START
    misses=0
    volumes=(0.6 0.5)
    changes=0
    if [[ $MODE == day ]]; then
        fault_log warmup 0 "$START" "$(awk -v t="$EPOCHREALTIME" 'BEGIN {printf "%.3f", t + 10}')"
        printf '%8s %10s %8s %6s %6s %9s %9s %9s %8s %7s %7s %8s %7s %7s %s\n' seconds rss_kB \
            threads fds cpu_% bar_rms lounge_rms net_rms api_ms ph_fail ph_slow ph_max_ms \
            zone_gl loop_gl beside
        day_loop
    else
        printf '%8s %10s %8s %6s %6s %9s %9s %9s\n' seconds rss_kB threads fds cpu_% bar_rms \
            lounge_rms api_ms
        while :; do
            sleep "$INTERVAL"
            sample_row
            [[ $((EPOCHSECONDS - ${START%.*})) -ge $DURATION ]] && break
        done
    fi

    # The phone stops first: a request made after the SIGTERM would be counted as failed.
    touch "$VENUE_DIR/phone.stop"
    wait "$PHONE_PID" 2>/dev/null || true
    kill -TERM "$VPID"
    wait "$VPID" && code=0 || code=$?
    echo
    summary
}

# Waits for the remote control and its key, and keeps the key in a header file only this user
# can read (the key never goes on a command line, where other users could see it).
phone_key() {
    local key_file="$XDG_CONFIG_HOME/Velmora/remote_key" key _
    KEY_HEADER="$VENUE_DIR/phone.header"
    for _ in $(seq 150); do
        grep -q 'remote control started' "$VENUE_DIR/velmora.log" && [[ -s "$key_file" ]] && break
        sleep 0.1
    done
    [[ -s "$key_file" ]] || return 1
    key=$(tr -d '[:space:]' <"$key_file")
    [[ $key =~ ^[A-Za-z0-9_-]{22}$ ]] || return 1
    (umask 077 && printf 'X-Velmora-Key: %s\n' "$key" >"$KEY_HEADER")
    for _ in $(seq 50); do phone probe GET /api/zones && return 0; sleep 0.1; done
    return 1
}

# One request as the phone page sends it (the key in its X-Velmora-Key header): WHAT METHOD PATH
# [JSON]. The answer's body goes to $VENUE_DIR/phone_WHAT.body, its time in ms to PHONE_MS; the
# request is logged in phone.log ("WALL CODE MS WHAT"). Succeeds on HTTP 200.
phone() {
    local what=$1 method=$2 path=$3 data=${4:-} out code secs
    local args=(-s -o "$VENUE_DIR/phone_$what.body" -w '%{http_code} %{time_total}' --max-time 10
        -H @"$KEY_HEADER" -X "$method")
    [[ -n $data ]] && args+=(-H 'Content-Type: application/json' --data "$data")
    out=$(curl "${args[@]}" "http://127.0.0.1:$PORT$path") || true
    code=${out%% *}
    secs=${out#* }
    PHONE_MS=$(awk -v s="${secs:-0}" 'BEGIN {printf "%.1f", s * 1000}')
    echo "$EPOCHREALTIME ${code:-000} $PHONE_MS $what" >>"$PHONE_LOG"
    [[ $code == 200 ]]
}

# Copies the run's files into LOG_DIR (never the phone's key header).
keep_logs() {
    [[ -n "${LOG_DIR:-}" && -d "${VENUE_DIR:-}" ]] || return 0
    mkdir -p "$LOG_DIR"
    local f
    for f in rows phone.log faults backs meter_venue meter_venue.{cable,zone,loop} meter_net \
        velmora.log speaker.log; do
        [[ -f "$VENUE_DIR/$f" ]] && cp "$VENUE_DIR/$f" "$LOG_DIR/"
    done
    for f in "$VENUE_DIR"/home/*.log "$VENUE_DIR"/other/*.log; do
        [[ -f "$f" ]] && cp "$f" "$LOG_DIR/$(basename "$(dirname "$f")")-$(basename "$f")"
    done
    return 0
}

stamp_lines() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$VPID/stat"; }
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$VPID/status"; }
# RMS amplitude (0-1) of half a second of what a speaker plays: SINK [SERVER].
level_of() {
    PULSE_SERVER=${2:-$PULSE_SERVER} timeout 3 parec --device="$1.monitor" --format=s16le \
        --rate=48000 --channels=2 2>/dev/null |
        head -c 96000 |
        sox -t raw -r 48000 -e signed -b 16 -c 2 - -n stat 2>&1 |
        awk '/RMS +amplitude/ {print $3}'
}

# One row: the process's figures, the speakers' levels, a timed request and a volume change
# from the phone, read back after the window's next sync (and a day's own columns).
sample_row() {
    kill -0 "$VPID" 2>/dev/null || { echo "Velmora ended during the run" >&2; cat "$VENUE_DIR/velmora.log"; exit 1; }
    local now ticks cpu rss threads fds bar lounge api v
    now=$EPOCHSECONDS
    ticks=$(cpu_ticks)
    cpu=$(awk -v d="$((ticks - last_ticks))" -v t="$TICK" -v s="$((now - last_time))" \
        'BEGIN {printf "%.1f", (s > 0 ? 100 * d / t / s : 0)}')
    last_ticks=$ticks
    last_time=$now
    rss=$(status_kb VmRSS)
    threads=$(status_kb Threads)
    fds=$(find "/proc/$VPID/fd" -mindepth 1 -maxdepth 1 | wc -l)
    bar=$(level_of bar || true)
    lounge=$(level_of lounge || true)
    if phone api GET /api/zones; then api=$PHONE_MS; else api=fail; fi
    v=${volumes[$((changes % 2))]}
    phone volume POST /api/zones/1/volume "{\"volume\": $v}" || true
    sleep 1
    if ! phone readback GET /api/zones ||
        ! grep -q "\"Terrace\", \"volume\": $v," "$VENUE_DIR/phone_readback.body"; then
        misses=$((misses + 1))
    fi
    changes=$((changes + 1))
    if [[ $MODE == day ]]; then
        local net rest
        read -r net rest <<<"$(day_row "$last_wall")"
        last_wall=$EPOCHREALTIME
        # shellcheck disable=SC2086 # the day's columns, one word each
        printf '%8d %10d %8d %6d %6s %9s %9s %9s %8s %7s %7s %8s %7s %7s %s\n' \
            "$((now - ${START%.*}))" "$rss" "$threads" "$fds" "$cpu" "${bar:-none}" \
            "${lounge:-none}" "$net" "$api" $rest | tee -a "$rows"
    else
        printf '%8d %10d %8d %6d %6s %9s %9s %9s\n' "$((now - ${START%.*}))" "$rss" "$threads" \
            "$fds" "$cpu" "${bar:-none}" "${lounge:-none}" "$api" | tee -a "$rows"
    fi
}

# The day: every second, whatever is due (compile, drop, replug, restart, a row), and the
# sound-back of past faults once the meter has told it.
day_loop() {
    local t next_row=$INTERVAL next_compile=$((COMPILE_EVERY / 3)) next_drop=$((DROP_EVERY * 2 / 3))
    local next_replug=$((REPLUG_EVERY / 2)) next_restart=$RESTART_EVERY drop_until=0
    local compiles=0 drops=0 replugs=0 restarts=0
    while :; do
        t=$((EPOCHSECONDS - ${START%.*}))
        ((t >= DURATION)) && break
        day_compile_reap
        if [[ -z "$compile_pid" ]] && ((t >= next_compile)); then
            compiles=$((compiles + 1))
            day_compile_begin "$compiles" "$((COMPILE_FOR < DURATION - t ? COMPILE_FOR : DURATION - t))"
            next_compile=$((next_compile + COMPILE_EVERY))
        fi
        if ((drop_until == 0 && t >= next_drop)); then
            drops=$((drops + 1))
            day_drop_begin "$drops"
            drop_until=$((t + DROP_FOR))
            next_drop=$((next_drop + DROP_EVERY))
        elif ((drop_until > 0 && t >= drop_until)); then
            day_drop_end "$drops"
            drop_until=0
        fi
        if ((t >= next_replug)); then
            replugs=$((replugs + 1))
            day_replug "$replugs"
            next_replug=$((next_replug + REPLUG_EVERY))
        fi
        if ((t >= next_restart)); then
            restarts=$((restarts + 1))
            day_restart "$restarts"
            next_restart=$((next_restart + RESTART_EVERY))
        fi
        day_settle
        if ((t >= next_row)); then
            sample_row
            next_row=$((next_row + INTERVAL))
        fi
        sleep 1
    done
    ((drop_until > 0)) && day_drop_end "$drops"
    # The last faults' sound-back, then the recordings' ends, while Velmora still plays.
    for _ in $(seq 70); do ((${#pending[@]})) || break; day_settle; sleep 1; done
    sample_row
    day_stop
}

summary() {
    if [[ $MODE == day ]]; then
        awk -v mode=hours -v start="$START" -v hour="$HOUR" -v settle="$SETTLE" \
            -f "$ROOT/bench/soak_report.awk" "$FAULTS" "$BACKS" "$PHONE_LOG" "$(venue_meter_all)" "$rows"
    fi
    awk -v misses="$misses" -v code="$code" -v failed="$(awk '$2 != 200' "$PHONE_LOG" | wc -l)" \
        -v slow="$(awk '$2 == 200 && $3 > 100' "$PHONE_LOG" | wc -l)" \
        -v requests="$(wc -l <"$PHONE_LOG")" -v worst="$(awk '$3 > m {m = $3} END {print m + 0}' "$PHONE_LOG")" '
        NR == 1 {rss0 = $2; loumax = $7}
        {rss = $2; if ($2 > rssmax) rssmax = $2; cpu += $5; n++
         if (thmin == "" || $3 < thmin) thmin = $3; if ($3 > thmax) thmax = $3
         if (fdmin == "" || $4 < fdmin) fdmin = $4; if ($4 > fdmax) fdmax = $4
         if (barmin == "" || $6 < barmin) barmin = $6; if ($7 > loumax) loumax = $7; t = $1; t0 = (NR == 1 ? $1 : t0)}
        END {
            printf "samples %d over %d s\n", n, t
            printf "RSS first %d kB, last %d kB, max %d kB; growth %.0f kB per hour after the first sample\n", rss0, rss, rssmax, (t > t0 ? (rss - rss0) * 3600 / (t - t0) : 0)
            printf "threads %d-%d, open files %d-%d, CPU mean %.1f %%\n", thmin, thmax, fdmin, fdmax, cpu / n
            printf "Bar RMS never below %s; muted Lounge RMS at most %s\n", barmin, loumax
            printf "phone requests %d: %d failed, %d slower than 100 ms, slowest %.1f ms; volume changes not read back %d\n", requests, failed, slow, worst, misses
            printf "exit code after SIGTERM %d\n", code
        }' "$rows"
}

soak "$@"
