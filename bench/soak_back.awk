# When the sound of channel `name` came back after the moment `t` (seconds since the epoch), from
# soak_meter's lines (bench/soak_day.sh). Prints one of:
#   back SECONDS     it sounded SECONDS after t (0: it was not silent around t)
#   silent SECONDS   still silent SECONDS after t, as far as the meter has analysed
#   pending          the meter has not analysed far enough to tell
# A silence counts when it ends after t and began before t + 2.5 s (a recorder started after a
# restart begins a moment after t).
$2 == name && $1 == "quiet" { open_from = $3; is_open = 1 }
$2 == name && $1 == "silence" {
    is_open = 0
    if ($4 >= t - 0.05 && $3 <= t + 2.5 && !found) {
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
    else if (is_open && open_from <= t + 2.5)
        printf "%s\n", (analysed > t ? sprintf("silent %.1f", analysed - t) : "pending")
    else if (analysed >= t + 3)
        print "back 0.00"
    else
        print "pending"
}
