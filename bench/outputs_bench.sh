#!/usr/bin/env bash
# How long smearcube takes over many small files, in one run and with GNU parallel (one
# file per task), and how long its picture takes.
#   bench/outputs_bench.sh [--files N] [--runs K] [--dir DIR]
# N small files (default 100): copies of the test fixtures ch3, h_atom, h2_2p00 and
# h2o_cartesian in turn; K runs of each setting (default 3), the median printed. Settings:
#   one run, --no-cube            smearcube --no-cube FILE...
#   one run, cubes                smearcube --spacing 0.4 FILE... (a cube each)
#   parallel, --no-cube / cubes   the same, one smearcube -j 1 per file under GNU parallel
#   picture                       smearcube --fod 5000 --png on examples/fod_demo/p-benzyne.molden
#                                 (the renderer's own time, from the report)
# Builds the Release smearcube in build-outputsbench/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/require.sh

files=100 runs=3 dir=${TMPDIR:-/tmp}
usage() { echo "usage: bench/outputs_bench.sh [--files N] [--runs K] [--dir DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --files) [ $# -ge 2 ] || usage; files=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    *) usage ;;
  esac
done

require_packages cmake:cmake ninja:ninja-build g++:g++ parallel:parallel java:default-jre-headless \
  /usr/share/java/JmolData.jar:libjmol-java /usr/include/nlohmann/json.hpp:nlohmann-json3-dev \
  /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/zlib.h:zlib1g-dev
cmake -S . -B build-outputsbench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF >/dev/null
cmake --build build-outputsbench --target smearcube >/dev/null
bin="$repo/build-outputsbench/smearcube/smearcube"

work=$(mktemp -d "$dir/outputs-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fixtures=(ch3 h_atom h2_2p00 h2o_cartesian)
mkdir "$work/in"
for ((i = 0; i < files; i++)); do
  f=${fixtures[i % ${#fixtures[@]}]}
  cp "tests/data/molden/$f.molden" "$work/in/$f-$i.molden"
done
cd "$work/in"

# The median of K timed runs of a command, in seconds.
median() {
  local times=() t0 t1
  for ((r = 0; r < runs; r++)); do
    rm -f ./*.fod.cube ./*.density.cube ./*.fod.txt
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

row() {
  local name=$1 seconds=$2
  printf '%-28s %8.3f s %10.0f files/s\n' "$name" "$seconds" "$(awk -v n="$files" -v s="$seconds" 'BEGIN {print n / s}')"
}

export PATH="$repo/build-outputsbench/smearcube:$PATH"
echo "$files small files, $(nproc) cores, median of $runs runs"
row "one run, --no-cube" "$(median "$bin" --no-cube ./*.molden)"
row "one run, cubes" "$(median "$bin" --spacing 0.4 ./*.molden)"
row "parallel, --no-cube" "$(median sh -c "ls *.molden | parallel -j $(nproc) 'smearcube -j 1 --no-cube {} > {.}.fod.txt'")"
row "parallel, cubes" "$(median sh -c "ls *.molden | parallel -j $(nproc) 'smearcube -j 1 --spacing 0.4 {} -o {.}.fod.cube > {.}.fod.txt'")"

cd "$work"
cp "$repo/examples/fod_demo/p-benzyne.molden" .
"$bin" --fod 5000 --png p-benzyne.fod.png -o p-benzyne.fod.cube p-benzyne.molden > pic.txt 2>/dev/null
grep -E '^(grid|picture|time) ' pic.txt | sed 's/^/p-benzyne: /'
