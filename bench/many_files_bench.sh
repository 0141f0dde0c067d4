#!/usr/bin/env bash
# Many small files in one smearcube run, at each thread count: the five xtb files of
# tests/data (H2O, O2, stretched N2, SO2, OH; 3 to 12 functions) 200 times each, their FOD
# at 5000 K without cubes (--fod 5000 --no-cube), as a user screening a set of xtb
# calculations runs it.
#   bench/many_files_bench.sh [--runs K] [--bin SMEARCUBE] [--dir DIR] [--no-load]
# K runs of each thread count (default 5), the thread counts alternating within a round so
# that a machine that speeds up or slows down between runs weighs on all alike. Thread
# counts: 1, 2, 4, 8, ... up to the cores, and the cores. Prints per count the median wall
# time, files per second and the median CPU time (user + system, the kernel's, to the
# millisecond), then the CPU time on every core against -j 1 and whether files/s rise
# with -j. Beside that ratio, the machine's own: in each round as many single-thread runs
# (-j 1, each over all the files) as there are cores, at once, their median CPU time
# against that of one alone, and the files/s of them together. What a core costs when
# every core works (shared caches, memory, the host's other guests) the ratio cannot beat.
# Then the time of each stage per file (smearcube --timings, summed over the files) at
# -j 1 and on every core: each file runs on one thread, so a stage's time is its CPU
# time, and what the thread waited for a core when the machine is busy. Then the sweep again with a competing load: half the cores
# kept busy by single-thread loops of the shell, started before and stopped after the
# runs. Every run's report (text less its time line) must be that of -j 1, in input
# order, with the closing table of 1000 rows; a JSON run gives 1000 lines.
# Without --bin, builds the Release smearcube in build-cubebench/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=5 bin="" dir=${TMPDIR:-/tmp} load=yes
usage() { echo "usage: bench/many_files_bench.sh [--runs K] [--bin SMEARCUBE] [--dir DIR] [--no-load]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    --no-load) load=no; shift ;;
    *) usage ;;
  esac
done
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 ]] || usage
if [ -z "$bin" ]; then
  . scripts/require.sh
  require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk \
    /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/nlohmann/json.hpp:nlohmann-json3-dev
  cmake -S . -B build-cubebench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF >/dev/null
  cmake --build build-cubebench --target smearcube >/dev/null
  bin=$repo/build-cubebench/smearcube/smearcube
fi
# Wall, user and system seconds of a command, to the millisecond (bash's own timer).
TIMEFORMAT='%3R %3U %3S'

work=$(mktemp -d "$dir/many-files-bench.XXXXXX")
loaders=()
stop_load() {
  local p
  for p in "${loaders[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${loaders[@]}"; do wait "$p" 2>/dev/null || true; done
  loaders=()
}
trap 'stop_load; rm -rf "$work"' EXIT
mkdir "$work/in"
for ((i = 0; i < 200; i++)); do
  for d in h2o o2 n2_1.8 so2 oh; do cp "tests/data/molden/producers/xtb/$d/xtb.molden" "$work/in/$d-$i.molden"; done
done
cd "$work/in"
files=(./*.molden)
nfiles=${#files[@]}

cores=$(nproc)
counts=()
for ((t = 1; t < cores; t *= 2)); do counts+=("$t"); done
counts+=("$cores")

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The report of -j 1, less its time lines, that every other run must give.
"$bin" -j 1 --fod 5000 --no-cube "${files[@]}" 2>/dev/null | grep -v '^time  ' >"$work/expected.txt"
rows=$(grep -c '\.molden  ' "$work/expected.txt" || true)
[ "$rows" -eq "$nfiles" ] || { echo "the closing table holds $rows rows, not $nfiles" >&2; exit 1; }
"$bin" -j "$cores" --fod 5000 --no-cube --json - "${files[@]}" >"$work/lines.json" 2>/dev/null
json_lines=$(wc -l <"$work/lines.json")
[ "$json_lines" -eq "$nfiles" ] || { echo "--json - gave $json_lines lines, not $nfiles" >&2; exit 1; }

# One run of smearcube; ARGS... Sets run_wall and run_cpu (seconds); the report goes to
# $work/out.txt.
timed_run() {
  local w u s
  { time "$bin" "$@" >"$work/out.txt" 2>/dev/null; } 2>"$work/time.txt" || { echo "smearcube failed: $*" >&2; exit 1; }
  read -r w u s <"$work/time.txt"
  run_wall=$w
  run_cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
}

# The machine's own cost of every core at work: $cores runs of -j 1 at once, each over
# all the files. Appends their median CPU time to ceiling_cpus and the files/s of them
# together to ceiling_rates.
ceiling_round() {
  local k pids=() start stop
  start=$EPOCHREALTIME
  for ((k = 0; k < cores; k++)); do
    ( { time "$bin" -j 1 --fod 5000 --no-cube "${files[@]}" >/dev/null 2>&1; } 2>"$work/ceiling.$k" ) &
    pids+=("$!")
  done
  for k in "${pids[@]}"; do wait "$k"; done
  stop=$EPOCHREALTIME
  local cpus=()
  for ((k = 0; k < cores; k++)); do cpus+=("$(awk '{ print $2 + $3 }' "$work/ceiling.$k")"); done
  # shellcheck disable=SC2068
  ceiling_cpus+="$(median ${cpus[@]}) "
  ceiling_rates+="$(awk -v n="$((nfiles * cores))" -v a="$start" -v b="$stop" 'BEGIN { print n / (b - a) }') "
}

# One sweep over the thread counts; LABEL. Sets wall[T] and cpu[T] (medians).
declare -A wall cpu
sweep() {
  local label=$1 i t
  local -A walls cpus
  ceiling_cpus="" ceiling_rates=""
  for ((i = 1; i <= runs; i++)); do
    for t in "${counts[@]}"; do
      timed_run -j "$t" --fod 5000 --no-cube "${files[@]}"
      grep -v '^time  ' "$work/out.txt" | cmp -s - "$work/expected.txt" ||
        { echo "the report at -j $t differs from that at -j 1" >&2; exit 1; }
      walls[$t]+="$run_wall "
      cpus[$t]+="$run_cpu "
    done
    ceiling_round
  done
  echo "$label (load average before: $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  %4s %9s %10s %9s\n' "-j" "wall s" "files/s" "CPU s"
  for t in "${counts[@]}"; do
    # shellcheck disable=SC2086
    wall[$t]=$(median ${walls[$t]})
    # shellcheck disable=SC2086
    cpu[$t]=$(median ${cpus[$t]})
    printf '  %4d %9.3f %10.0f %9.3f\n' "$t" "${wall[$t]}" "$(awk -v n="$nfiles" -v w="${wall[$t]}" 'BEGIN { print n / (w > 0 ? w : 0.001) }')" "${cpu[$t]}"
  done
  local rising=yes prev=""
  for t in "${counts[@]}"; do
    [ -n "$prev" ] && awk -v a="${wall[$prev]}" -v b="${wall[$t]}" 'BEGIN { exit !(b > 1.03 * a) }' && rising="no (-j $prev -> -j $t)"
    prev=$t
  done
  local ceiling_cpu ceiling_rate
  # shellcheck disable=SC2086
  ceiling_cpu=$(median $ceiling_cpus)
  # shellcheck disable=SC2086
  ceiling_rate=$(median $ceiling_rates)
  printf '  CPU at -j %d / CPU at -j 1: %s; files/s rising with -j (within 3 %%): %s\n' "$cores" \
    "$(awk -v a="${cpu[$cores]}" -v b="${cpu[1]}" 'BEGIN { printf "%.2f", a / b }')" "$rising"
  printf '  the machine'"'"'s own: %d runs of -j 1 at once, %.3f s of CPU each against %.3f s alone: %s (%.0f files/s together)\n' \
    "$cores" "$ceiling_cpu" "${cpu[1]}" "$(awk -v a="$ceiling_cpu" -v b="${cpu[1]}" 'BEGIN { printf "%.2f", a / b }')" "$ceiling_rate"
}

# The time of each stage per file in microseconds, summed over the files of one run
# (--json - --timings) at -j T; the medians of the runs, one stage a line: "NAME US".
stage_costs() {
  local t=$1 i
  for ((i = 1; i <= runs; i++)); do
    "$bin" -j "$t" --fod 5000 --no-cube --timings --json - "${files[@]}" 2>/dev/null |
      gawk '{
        if (!match($0, /"timings":\{[^}]*\}/)) next
        n = split(substr($0, RSTART + 11, RLENGTH - 12), kv, ",")
        for (k = 1; k <= n; k++) { split(kv[k], p, ":"); gsub(/"/, "", p[1]); sum[p[1]] += p[2]; if (!(p[1] in seen)) { seen[p[1]] = ++order; name[order] = p[1] } }
        files++
      } END { for (k = 1; k <= order; k++) printf "%d %s %.3f\n", k, name[k], 1e6 * sum[name[k]] / files }'
  done | gawk '{ key = $1 " " $2; v[key] = v[key] " " $3 } END {
      for (key in v) { n = split(v[key], a, " "); asort(a); m = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2; print key, m }
    }' | sort -n | cut -d' ' -f2-
}

echo "$nfiles small xtb files, --fod 5000 --no-cube, one run each; $cores cores, median of $runs runs;"
echo "the reports are those of -j 1 at every count; the closing table has $rows rows, --json - $json_lines lines"
sweep "quiet (no load of our own)"
echo "each stage's time per file, microseconds (--timings, median of $runs runs; a file's thread's time in the stage,"
echo "waits for a core included; the rest of a file's CPU is its report's rendering and printing, and the run's start):"
printf '  %-16s %9s %9s\n' "stage" "-j 1" "-j $cores"
paste -d' ' <(stage_costs 1) <(stage_costs "$cores") |
  while read -r name one _ all; do printf '  %-16s %9.1f %9.1f\n' "$name" "$one" "$all"; done
if [ "$load" = yes ]; then
  busy=$((cores / 2))
  for ((i = 0; i < busy; i++)); do
    bash -c 'while :; do :; done' &
    loaders+=("$!")
  done
  sleep 1
  sweep "with $busy cores kept busy by a loop each"
  stop_load
fi
