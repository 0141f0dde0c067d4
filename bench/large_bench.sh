#!/usr/bin/env bash
# Molecules of a thousand atoms and more, as xtb writes them (a minimal valence basis),
# through smearcube on every core: the graphene flake C966H86 (bench/gen_flake --rings-x
# 21 --rings-y 21 --basis minimal: 1052 atoms, 3950 functions, 390 MB of molden text)
# with its FOD at 5000 K on a cube 0.4 bohr apart (xtb's own cube step), and C1248H98
# (--rings-x 24 --rings-y 24: 1346 atoms, 5090 functions, 650 MB) through --no-cube.
#   bench/large_bench.sh [--runs K] [--bin SMEARCUBE] [--dir DIR] [--threads T]
# K runs of each (default 3); T threads (default: every core). Prints per setting the
# median wall time, the peak resident memory and the median of each stage (--timings).
# Without --bin, builds the Release smearcube and gen_flake in build-cubebench/; with it,
# gen_flake still comes from there (so that an older smearcube can be measured on the
# same files).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=3 bin="" dir=${TMPDIR:-/tmp} threads=$(nproc)
usage() { echo "usage: bench/large_bench.sh [--runs K] [--bin SMEARCUBE] [--dir DIR] [--threads T]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    --threads) [ $# -ge 2 ] || usage; threads=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 && $threads =~ ^[0-9]+$ && $threads -ge 1 ]] || usage
. scripts/require.sh
require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk /usr/bin/time:time \
  /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/nlohmann/json.hpp:nlohmann-json3-dev \
  /usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0:libopenblas0-pthread /usr/include/zlib.h:zlib1g-dev
cmake -S . -B build-cubebench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF -DSMEAR_BENCH=ON >/dev/null
cmake --build build-cubebench --target smearcube gen_flake >/dev/null
[ -n "$bin" ] || bin=$repo/build-cubebench/smearcube/smearcube

work=$(mktemp -d "$dir/large-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# LABEL FILE OPTIONS...: K runs, then the medians.
setting() {
  local label=$1 file=$2 i start stop
  shift 2
  local -a walls=() rss=()
  : >"$work/timings.txt"
  for ((i = 1; i <= runs; i++)); do
    rm -f "$work/out.cube"
    start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$work/rss.txt" "$bin" -j "$threads" --fod 5000 --timings "$@" "$file" \
      >"$work/report.txt" 2>&1 || { echo "smearcube failed on $file:" >&2; cat "$work/report.txt" >&2; exit 1; }
    stop=$EPOCHREALTIME
    walls+=("$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.2f", b - a }')")
    rss+=("$(cat "$work/rss.txt")")
    grep '^timings' "$work/report.txt" >>"$work/timings.txt" || true
  done
  local wall peak
  wall=$(median "${walls[@]}")
  peak=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
  printf '%s: median %s s (runs: %s), peak RSS %s MB, -j %d\n' "$label" "$wall" "${walls[*]}" \
    "$(awk -v k="$peak" 'BEGIN { printf "%.0f", k / 1024 }')" "$threads"
  # The median of each stage over the runs (an older smearcube may name fewer stages).
  awk '{ sub(/^timings *: */, ""); n = split($0, part, /, */)
         for (i = 1; i <= n; ++i) { split(part[i], f, " "); if (f[1] == "total") continue
           if (!(f[1] in seen)) { seen[f[1]] = 1; order[++k] = f[1] }; v[f[1], ++c[f[1]]] = f[2] } }
       END { for (s = 1; s <= k; ++s) { name = order[s]; m = c[name]
               for (i = 1; i <= m; ++i) x[i] = v[name, i]
               for (i = 2; i <= m; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
               printf "    %-15s %7.3f s\n", name, (m % 2) ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2 } }' "$work/timings.txt"
}

echo "== a thousand atoms: $(nproc) cores, -j $threads, median of $runs runs (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
build-cubebench/bench/gen_flake --rings-x 21 --rings-y 21 --basis minimal --out "$work/c966h86.molden" >/dev/null
"$bin" --no-cube -j "$threads" "$work/c966h86.molden" 2>/dev/null | sed -n '/^basis/p'
setting "C966H86 --fod 5000 --spacing 0.4 (cube)" "$work/c966h86.molden" --spacing 0.4 -o "$work/out.cube"
rm -f "$work/c966h86.molden" "$work/out.cube"
build-cubebench/bench/gen_flake --rings-x 24 --rings-y 24 --basis minimal --out "$work/c1248h98.molden" >/dev/null
echo "C1248H98: $(du -m "$work/c1248h98.molden" | cut -f1) MB of molden text"
"$bin" --no-cube -j "$threads" "$work/c1248h98.molden" 2>/dev/null | sed -n '/^basis/p'
setting "C1248H98 --fod 5000 --no-cube" "$work/c1248h98.molden" --no-cube
