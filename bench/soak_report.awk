# Figures of bench/soak.sh's day from its files, in this order:
#   faults  "KIND N FROM TO ..."       warmup, replug, restart, drop, compile (wall-clock seconds)
#   backs   "KIND N T ZONE NET CABLE"  sound back after each fault, in seconds ("none": it was
#                                      not; "-": not measured); zone 1 counts from the cable's
#                                      own return (the server's first sound after a restart)
#   phone   "WALL CODE MS WHAT"        every request of the phone
#   meter   soak_meter's lines         glitches of the cable, zone 1 and the loopback
#   rows    the rows the run printed   "T RSS THREADS FDS CPU ..."
# mode=count reads faults and meter (the others may be /dev/null) and prints the glitches so far of zone 1 and the
# loopback; mode=hours prints the table per HOUR seconds and the total. A glitch that begins
# within a replug or restart (from 0.5 s before it to 2 s after the sound could come back) or
# before Velmora had settled (warmup) is the fault's, not counted; under a compile or while
# the network speaker is away it counts.
# Variables: mode, start (wall-clock seconds at the start), hour, settle (seconds after which
# RSS growth is measured), duration.
# Which file a line is from, by its place among the arguments (an empty file has no lines).
FNR == 1 { for (i = 1; i < ARGC; i++) if (ARGV[i] == FILENAME) file = i }

file == 1 && ($1 == "replug" || $1 == "restart" || $1 == "warmup") {
    nw++; wfrom[nw] = $3 - ($1 == "warmup" ? 0 : 0.5); wto[nw] = $4 + ($1 == "warmup" ? 0 : 2)
}
file == 2 {
    h = hour_of($3)
    if ($1 == "replug" || $1 == "restart") {
        z = ($4 == "none" || $6 == "none") ? "none" : $4 - ($6 == "-" ? 0 : $6)
        n[$1, h]++; n[$1, "all"]++
        if (z != "none" && z <= 2) { ok[$1, h]++; ok[$1, "all"]++ }
        worst($1, h, z); worst($1, "all", z)
        if ($1 == "restart") { worst("server", h, $6); worst("server", "all", $6) }
    }
    if ($5 != "-") { worst("net", h, $5); worst("net", "all", $5) }
}
file == 3 {
    h = hour_of($1)
    req[h]++; req["all"]++
    if ($2 != 200) { fail[h]++; fail["all"]++ }
    else if ($3 > 100) { slow[h]++; slow["all"]++ }
    if ($3 > lat[h]) lat[h] = $3
    if ($3 > lat["all"]) lat["all"] = $3
}
file == 4 && $1 == "glitch" && !faulty($3) {
    h = hour_of($3)
    gl[$2, h]++; gl[$2, "all"]++
}
file == 5 {
    # A row closes the interval before it: one at exactly an hour's end belongs to that hour.
    h = int(($1 - 1) / hour); if (h < 0) h = 0; if (h > last_h) last_h = h
    if (!((h) in rows)) { rss0[h] = $2 }
    rows[h]++; rows["all"]++
    rss1[h] = $2; if ($2 > rssmax[h]) rssmax[h] = $2; if ($2 > rssmax["all"]) rssmax["all"] = $2
    span(h, $3, "th"); span("all", $3, "th"); span(h, $4, "fd"); span("all", $4, "fd")
    cpu[h] += $5; cpu["all"] += $5
    if ($1 >= settle) { k++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
    if (rss0["all"] == "") rss0["all"] = $2
    rss1["all"] = $2
}

function hour_of(wall,   h) { h = int((wall - start) / hour); return h < 0 ? 0 : h }
function faulty(t,   i) {
    for (i = 1; i <= nw; i++) if (t >= wfrom[i] && t <= wto[i]) return 1
    return 0
}
function worst(kind, h, v) {
    if (v == "none") v = 1e9
    if (!((kind, h) in most) || v > most[kind, h]) most[kind, h] = v
}
function span(h, v, what) {
    if (!((what, h) in lo) || v < lo[what, h]) lo[what, h] = v
    if (v > hi[what, h]) hi[what, h] = v
}
function seconds(kind, h) {
    if (!((kind, h) in most)) return "-"
    return most[kind, h] >= 1e9 ? "never" : sprintf("%.2f", most[kind, h])
}
function fraction(kind, h) { return sprintf("%d/%d", ok[kind, h], n[kind, h]) }
function line(label, h) {
    printf "%-6s %9s %9s %9s %7s %7s %5.1f %6d %5d %5d %7.1f %7s %6s %7s %6s %6s %6s %7s %6d %6d %6d\n",
        label, rss0[h], rss1[h], rssmax[h], lo["th", h] "-" hi["th", h], lo["fd", h] "-" hi["fd", h],
        rows[h] ? cpu[h] / rows[h] : 0, req[h], fail[h], slow[h], lat[h],
        fraction("replug", h), seconds("replug", h), fraction("restart", h), seconds("restart", h),
        seconds("server", h), seconds("net", h), growth(h), gl["zone", h], gl["loop", h], gl["cable", h]
}
function growth(h) {
    if (h != "all") return "-"
    if (k < 2 || sxx * k == sx * sx) return "-"
    return sprintf("%.0f", 3600 * (k * sxy - sx * sy) / (k * sxx - sx * sx))
}

END {
    if (mode == "count") {
        printf "%d %d\n", gl["zone", "all"], gl["loop", "all"]
        exit
    }
    printf "\nper hour (%d s) and in total; glitches outside the faults' own windows:\n", hour
    printf "%-6s %9s %9s %9s %7s %7s %5s %6s %5s %5s %7s %7s %6s %7s %6s %6s %6s %7s %6s %6s %6s\n",
        "hour", "rss_kB", "rss_last", "rss_max", "threads", "files", "cpu_%", "phone", "fail",
        "slow", "max_ms", "replugs", "back_s", "restart", "back_s", "srv_s", "net_s", "kB/h",
        "zone", "loop", "cable"
    for (h = 0; h <= last_h; h++)
        line(h + 1, h)
    line("total", "all")
    printf "rss_kB: first row of the hour; kB/h: RSS growth after the first %d s (least squares over the rows)\n", settle
    printf "replugs, restarts: zone 1 sounding again within 2 s / all, back_s the slowest, counted from the cable's own return (srv_s: the slowest cable return after a restart, counted from the server answering)\n"
    printf "net_s: the network speaker's slowest return after restarts and drops; zone, loop, cable: glitches of zone 1, module-loopback 40 ms and the cable itself\n"
}
