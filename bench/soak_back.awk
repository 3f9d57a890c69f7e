# When the sound of channel `name` came back after the moment `t` (seconds since the epoch), from
# soak_meter's lines (bench/soak_day.sh). Prints one of:
#   back SECONDS     it sounded again SECONDS after t (0: it was not silent at t)
#   silent SECONDS   still silent SECONDS after t, as far as the meter has analysed
#   pending          the meter has not analysed far enough to tell
# The silence that counts is the one going on at t; when t fell between two recordings (a
# server restart), the silence at the start of the first recording after t, or, when that
# recording sounded from its first frame, its start (the sound was back by then).
$1 == "start" { if (!covered && !after && $2 >= t - 0.1) after = $2; began = $2 }
$1 == "end" && began <= t && $2 >= t { covered = 1 }
$2 == name && $1 == "quiet" { open_from = $3; is_open = 1 }
$2 == name && $1 == "silence" {
    is_open = 0
    if (found) next
    if (($3 <= t && $4 >= t) || (after && $3 <= after + 0.1)) {
        found = 1
        back = $4 - t
        ended_open = ($5 == "open")
    }
}
$1 == "at" || $1 == "end" { if ($2 > analysed) analysed = $2 }
END {
    if (found && !ended_open)
        printf "back %.2f\n", (back > 0 ? back : 0)
    else if (found)
        printf "silent %.1f\n", back
    else if (is_open && (open_from <= t || (after && open_from <= after + 0.1)))
        print (analysed > t ? sprintf("silent %.1f", analysed - t) : "pending")
    else if (analysed >= (after ? after : t) + 1)
        printf "back %.2f\n", (after ? after - t : 0)
    else
        print "pending"
}
