#!/usr/bin/env bash
# Builds the configuration loader fuzzer with clang and runs it for a bounded time and count.
# usage: run_fuzz_config.sh SOURCE_DIR BUILD_DIR [SECONDS]
# Exits non-zero when the build fails or the fuzzer finds a crash or a broken invariant.
set -euo pipefail
src=$1
build=$2
seconds=${3:-20}
cmake -S "$src/tests/app/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_config
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# New inputs go to the scratch corpus; the committed seeds are only read. The loader's own
# "[Config] " lines go to standard output and are dropped.
"$build/fuzz_config" -max_total_time="$seconds" -runs=2000000 -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/" -print_final_stats=1 \
    "$corpus" "$src/tests/app/fuzz/seeds" >/dev/null
