#!/usr/bin/env bash
# Runs a command while this machine is loaded the way a venue PC is now and then, and stops the
# load when the command ends:
#   busy    - two busy loops (one per core of a 2-core machine);
#   compile - two loops of g++ -O2 on a header-heavy file (compiles stall a machine in ways
#             busy loops do not: memory, page cache, many short processes);
#   idle    - no load.
# Usage: bench/load.sh busy|compile|idle COMMAND [ARGS...]
set -uo pipefail
kind=${1:?usage: load.sh busy|compile|idle COMMAND [ARGS...]}
shift
work=$(mktemp -d)
pids=()
stop_load() {
    for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]+"${pids[@]}"}"; do wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap stop_load EXIT
case "$kind" in
busy)
    for _ in 1 2; do (while :; do :; done) & pids+=($!); done
    ;;
compile)
    cat >"$work/heavy.cpp" <<'CPP'
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>
#include <QtWidgets>
int main() { std::regex r("a+b"); std::map<std::string, std::vector<int>> m; return int(m.size()); }
CPP
    flags=$(pkg-config --cflags Qt6Widgets 2>/dev/null)
    for i in 1 2; do
        (while :; do g++ -std=c++20 -O2 -fPIC $flags -c "$work/heavy.cpp" -o "$work/heavy$i.o" 2>/dev/null; done) &
        pids+=($!)
    done
    ;;
idle) ;;
*) echo "load.sh: unknown load '$kind'" >&2; exit 2 ;;
esac
"$@"
