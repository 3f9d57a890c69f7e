#!/usr/bin/env bash
# Draws the graph of the program's libraries from CMake (cmake --graphviz): the velmora_*
# libraries, the program and the outside libraries they link, without Qt (every library links
# it), tests and benchmarks. Writes docs/library-graph.dot, and docs/library-graph.svg when
# Graphviz's dot is installed (apt install graphviz). Usage: scripts/library_graph.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_GRAPH_NAME "Velmora libraries")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^Qt6?::|^Threads::|^Wrap|OpenGL|^/|^PkgConfig::ALSA$|velmora_render_logo|velmora_runtime_files|velmora_user_guide")
EOF
cmake -S . -B "$scratch" -G Ninja -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF \
    --graphviz="$scratch/graph.dot" >/dev/null
mkdir -p "$out"
cp "$scratch/graph.dot" "$out/library-graph.dot"
if command -v dot >/dev/null; then
    dot -Tsvg "$out/library-graph.dot" -o "$out/library-graph.svg"
else
    echo "dot not found (apt install graphviz): wrote only $out/library-graph.dot" >&2
fi
