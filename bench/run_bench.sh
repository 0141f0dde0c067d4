#!/usr/bin/env bash
# Whole-process benchmark of smearix on a large generated molden file, against a plain
# `cp` of the same file on the same disk (the floor for reading and writing it once).
#   bench/run_bench.sh [--size-mb N] [--pairs K] [--dir DIR]
# N: size of the generated file in MB (default 200); K >= 5 alternating pairs of runs
# (default 5); DIR: where the work folder goes (default ${TMPDIR:-/tmp}).
# Builds the Release tools in build-bench/, prints each pair's wall times, the medians,
# the median of the per-pair ratios smearix/cp and smearix's peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/require.sh

size_mb=200 pairs=5 dir=${TMPDIR:-/tmp}
usage() { echo "usage: bench/run_bench.sh [--size-mb N] [--pairs K] [--dir DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) [ $# -ge 2 ] || usage; size_mb=$2; shift 2 ;;
    --pairs) [ $# -ge 2 ] || usage; pairs=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $size_mb =~ ^[0-9]+$ && $size_mb -ge 1 ]] || usage
[[ $pairs =~ ^[0-9]+$ && $pairs -ge 5 ]] || { echo "--pairs must be at least 5" >&2; exit 2; }

require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk /usr/bin/time:time \
  /usr/include/benchmark/benchmark.h:libbenchmark-dev

echo "== building (build-bench, Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_BENCH=ON -DSMEAR_TESTS=OFF >/dev/null
cmake --build build-bench --target smearix gen_molden >/dev/null

work=$(mktemp -d "$dir/smearix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source_file=$work/orbitals.molden
job=$work/job
mkdir "$job"

echo "== generating $size_mb MB"
build-bench/bench/gen_molden --size-mb "$size_mb" --out "$source_file"
bytes=$(stat -c %s "$source_file")
checksum=$(sha256sum "$source_file" | cut -d' ' -f1)
printf '%s\n' '$title' 'smearix benchmark' \
  '$fermi tmstrt=  5000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=1' '$end' >"$job/control"

export PATH="$repo/tests/standins:$repo/build-bench/smearix:$PATH"
export TM2MOLDEN_SOURCE=$source_file TM2MOLDEN_LINK=1

cat "$source_file" >/dev/null  # both sides start from a warm page cache

# Wall time of a command in seconds, from bash's microsecond clock.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

smearix_times=() cp_times=() ratios=() peak_kb=0
printf '\n%-5s %12s %10s %8s %10s\n' pair "smearix (s)" "cp (s)" ratio "RSS (MB)"
for ((i = 1; i <= pairs; i++)); do
  # The job directory as the converter leaves it: molden.input is the generated file.
  rm -f "$job/molden.input" "$job/molden.new" "$job/tmpout" "$job/tmpinp"
  ln -f "$source_file" "$job/molden.input"
  start=$EPOCHREALTIME
  status=0
  (cd "$job" && /usr/bin/time -v -o "$work/time.txt" smearix >"$work/smearix.out" 2>&1) || status=$?
  stop=$EPOCHREALTIME
  if [ "$status" -ne 0 ] || ! grep -q FOsum "$work/smearix.out"; then
    echo "smearix failed in pair $i (status $status):" >&2
    cat "$work/smearix.out" >&2
    exit 1
  fi
  t_smearix=$(elapsed "$start" "$stop")
  rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  [ "$rss_kb" -gt "$peak_kb" ] && peak_kb=$rss_kb
  rm -f "$job/molden.input"

  start=$EPOCHREALTIME
  cp "$source_file" "$work/copy.molden"
  stop=$EPOCHREALTIME
  t_cp=$(elapsed "$start" "$stop")
  rm -f "$work/copy.molden"

  ratio=$(awk -v a="$t_smearix" -v b="$t_cp" 'BEGIN { printf "%.3f", a / b }')
  smearix_times+=("$t_smearix") cp_times+=("$t_cp") ratios+=("$ratio")
  printf '%-5d %12s %10s %8s %10.1f\n' "$i" "$t_smearix" "$t_cp" "$ratio" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"
done

# Two costs that bound smearix from below and that cp does not pay: one more read of the
# file, and the rename of a freshly written copy over an existing file (on ext4 that
# rename starts the write-out of the new file).
read_times=() rename_times=()
for ((i = 1; i <= pairs; i++)); do
  start=$EPOCHREALTIME; cat "$source_file" >/dev/null; stop=$EPOCHREALTIME
  read_times+=("$(elapsed "$start" "$stop")")
  cp "$source_file" "$work/fresh.molden"; : >"$work/old.molden"
  start=$EPOCHREALTIME; mv "$work/fresh.molden" "$work/old.molden"; stop=$EPOCHREALTIME
  rename_times+=("$(elapsed "$start" "$stop")")
  rm -f "$work/old.molden"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

[ "$(stat -c %s "$source_file")" = "$bytes" ] && [ "$(sha256sum "$source_file" | cut -d' ' -f1)" = "$checksum" ] ||
  { echo "the generated file changed during the runs" >&2; exit 1; }

echo
printf 'file size               : %d bytes (%.1f MB)\n' "$bytes" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
printf 'median smearix          : %s s\n' "$(median "${smearix_times[@]}")"
printf 'median cp               : %s s\n' "$(median "${cp_times[@]}")"
printf 'median ratio smearix/cp : %s\n' "$(median "${ratios[@]}")"
printf 'median read of the file : %s s\n' "$(median "${read_times[@]}")"
printf 'median rename over file : %s s\n' "$(median "${rename_times[@]}")"
printf 'peak RSS of smearix     : %.1f MB\n' "$(awk -v k="$peak_kb" 'BEGIN { print k / 1024 }')"
echo "generated file unchanged (size and sha256)"
