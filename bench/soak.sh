#!/usr/bin/env bash
# A long run of Velmora in a demo venue (private PulseAudio server, music into the cable, a
# microphone routed to two zones, the remote control polled like a phone every second and a
# volume changed from it at every sample; in the window a zone's settings popup opened and
# closed, a mute toggled and the window made narrow and wide, in turn). Prints, every INTERVAL seconds, the process's
# memory, threads, open files and CPU, the sound level reaching the Bar speakers and the muted
# Lounge, and the remote interface's answer time; then a summary.
# Usage: bench/soak.sh   Environment: BUILD_DIR (default build), DURATION (seconds, default
# 600), INTERVAL (seconds, default 30). The remote control takes its usual port, 7171.
set -euo pipefail
# The run is one function called on the last line, so bash has read the whole file before it
# starts: editing the script during a long run cannot derail the run.
soak() {
    cd "$(dirname "$0")/.."
    ROOT=$PWD
    BUILD_DIR=${BUILD_DIR:-build}
    DURATION=${DURATION:-600}
    INTERVAL=${INTERVAL:-30}
    PORT=7171
    HOST="$ROOT/$BUILD_DIR/bench/velmora_soak_host"
    [[ -x "$HOST" ]] || { echo "No $HOST: build first (./scripts/build.sh)" >&2; exit 1; }

    # shellcheck source=../scripts/lib/demo_venue.sh
    source "$ROOT/scripts/lib/demo_venue.sh"
    demo_venue_start

    QT_QPA_PLATFORM=offscreen "$HOST" "$ROOT/$BUILD_DIR/bin" >"$VENUE_DIR/velmora.log" 2>&1 &
    VPID=$!
    pids+=($VPID)
    API="http://127.0.0.1:$PORT/api/zones"
    for _ in $(seq 100); do curl -sf "$API" >/dev/null 2>&1 && break; sleep 0.1; done
    curl -sf "$API" >/dev/null || { echo "The remote control did not start" >&2; cat "$VENUE_DIR/velmora.log"; exit 1; }

    # A phone with the remote page open.
    (while true; do curl -sf "$API" >/dev/null 2>&1 || true; sleep 1; done) &
    pids+=($!)

    TICK=$(getconf CLK_TCK)
    cpu_ticks() { awk '{print $14 + $15}' "/proc/$VPID/stat"; }
    status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$VPID/status"; }
    # RMS amplitude (0-1) of half a second of what a speaker plays.
    level_of() {
        timeout 3 parec --device="$1.monitor" --format=s16le --rate=48000 --channels=2 2>/dev/null \
            | head -c 96000 \
            | sox -t raw -r 48000 -e signed -b 16 -c 2 - -n stat 2>&1 \
            | awk '/RMS +amplitude/ {print $3}'
    }

    printf '%8s %10s %8s %6s %6s %9s %9s %9s\n' seconds rss_kB threads fds cpu_% bar_rms lounge_rms api_ms
    start=$(date +%s)
    last_ticks=$(cpu_ticks)
    last_time=$start
    failures=0
    volumes=(0.6 0.5)
    i=0
    rows="$VENUE_DIR/rows"
    : >"$rows"
    while :; do
        sleep "$INTERVAL"
        kill -0 "$VPID" 2>/dev/null || { echo "Velmora ended during the run" >&2; cat "$VENUE_DIR/velmora.log"; exit 1; }
        now=$(date +%s)
        ticks=$(cpu_ticks)
        cpu=$(awk -v d="$((ticks - last_ticks))" -v t="$TICK" -v s="$((now - last_time))" \
            'BEGIN {printf "%.1f", 100 * d / t / s}')
        last_ticks=$ticks
        last_time=$now
        rss=$(status_kb VmRSS)
        threads=$(status_kb Threads)
        fds=$(ls "/proc/$VPID/fd" | wc -l)
        bar=$(level_of bar || true)
        lounge=$(level_of lounge || true)
        api=$(curl -sf -o /dev/null -w '%{time_total}' "$API" | awk '{printf "%.1f", $1 * 1000}') || { api=fail; failures=$((failures + 1)); }
        # A volume change from the phone, read back after the window's next sync.
        v=${volumes[$((i % 2))]}
        curl -sf -X POST -H 'Content-Type: application/json' -d "{\"volume\": $v}" \
            "http://127.0.0.1:$PORT/api/zones/1/volume" >/dev/null || failures=$((failures + 1))
        sleep 1
        curl -sf "$API" | grep -q "\"Terrace\", \"volume\": $v," || failures=$((failures + 1))
        i=$((i + 1))
        printf '%8d %10d %8d %6d %6s %9s %9s %9s\n' "$((now - start))" "$rss" "$threads" "$fds" \
            "$cpu" "${bar:-none}" "${lounge:-none}" "$api" | tee -a "$rows"
        [[ $((now - start)) -ge $DURATION ]] && break
    done

    kill -TERM "$VPID"
    wait "$VPID" && code=0 || code=$?
    echo
    awk -v failures="$failures" -v code="$code" '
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
            printf "remote failures %d; exit code after SIGTERM %d\n", failures, code
        }' "$rows"
}

soak "$@"
