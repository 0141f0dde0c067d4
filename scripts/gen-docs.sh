#!/usr/bin/env bash
# Rewrites the options table of docs/options.md (between its marker comments) from
# smearcube's options table, through smearcube_options_doc of a build tree.
#   scripts/gen-docs.sh [BUILD_DIR]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target smearcube_options_doc >/dev/null
"$build/smearcube/smearcube_options_doc" markdown docs/options.md docs/options.md
echo "docs/options.md: options table written from smearcube/tool/options.cpp"
