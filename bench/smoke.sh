#!/usr/bin/env bash
# The test suite's check that a bench still starts: runs COMMAND (a bench in its shortest mode)
# and passes when it ends with status 0 and a line of its output matches PATTERN (an extended
# regular expression: its header or first row of figures). It never judges a figure or a time.
# Usage: bench/smoke.sh PATTERN COMMAND [ARGS...]
set -uo pipefail
pattern=${1:?usage: smoke.sh PATTERN COMMAND [ARGS...]}
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
code=$?
cat "$out"
if ((code != 0)); then
    echo "smoke: '$*' ended with status $code" >&2
    exit 1
fi
if ! grep -Eq -- "$pattern" "$out"; then
    echo "smoke: no line of the output matches '$pattern'" >&2
    exit 1
fi
