#!/usr/bin/env bash
# Whole-process benchmark of smearix on a large generated molden file, against two
# yardsticks on the same file and disk: the floor of its own work (bench/floor-smearix.sh:
# the same shell steps, a counting pass, a plain-C trimming copy and the mv) and a plain
# `cp` (one copy inside the kernel, no shell step).
#   bench/run_bench.sh [--size-mb N | --basis NBF --orbitals NMO] [--pairs K] [--dir DIR]
# N: size of the generated file in MB (default 200); NBF, NMO: its shape instead (NMO
# orbitals per spin of NBF coefficient lines each); K >= 5 rounds (default 5), in which
# smearix and the floor take turns to go first; DIR: where the work folder goes (default
# ${TMPDIR:-/tmp}). Builds the Release tools in build-bench/, prints each round's wall
# times, the medians, the medians of the per-round ratios to the floor and to cp, and
# smearix's peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/require.sh

size_mb=200 basis=0 orbitals=0 pairs=5 dir=${TMPDIR:-/tmp}
usage() {
  echo "usage: bench/run_bench.sh [--size-mb N | --basis NBF --orbitals NMO] [--pairs K] [--dir DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) [ $# -ge 2 ] || usage; size_mb=$2; shift 2 ;;
    --basis) [ $# -ge 2 ] || usage; basis=$2; shift 2 ;;
    --orbitals) [ $# -ge 2 ] || usage; orbitals=$2; shift 2 ;;
    --pairs) [ $# -ge 2 ] || usage; pairs=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $size_mb =~ ^[0-9]+$ && $size_mb -ge 1 && $basis =~ ^[0-9]+$ && $orbitals =~ ^[0-9]+$ ]] || usage
[[ $pairs =~ ^[0-9]+$ && $pairs -ge 5 ]] || { echo "--pairs must be at least 5" >&2; exit 2; }

require_packages cmake:cmake ninja:ninja-build g++:g++ gcc:gcc gawk:gawk /usr/bin/time:time \
  /usr/include/benchmark/benchmark.h:libbenchmark-dev /usr/include/zlib.h:zlib1g-dev

echo "== building (build-bench, Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_BENCH=ON -DSMEAR_TESTS=OFF >/dev/null
cmake --build build-bench --target smearix gen_molden floor_rewrite >/dev/null

work=$(mktemp -d "$dir/smearix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source_file=$work/orbitals.molden
job=$work/job floor_job=$work/floor
mkdir "$job" "$floor_job"

if [ "$basis" -gt 0 ] || [ "$orbitals" -gt 0 ]; then
  echo "== generating $orbitals orbitals per spin of $basis coefficient lines"
  build-bench/bench/gen_molden --basis "$basis" --orbitals "$orbitals" --out "$source_file"
else
  echo "== generating $size_mb MB"
  build-bench/bench/gen_molden --size-mb "$size_mb" --out "$source_file"
fi
bytes=$(stat -c %s "$source_file")
checksum=$(sha256sum "$source_file" | cut -d' ' -f1)
printf '%s\n' '$title' 'smearix benchmark' \
  '$fermi tmstrt=  5000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=1' '$end' >"$job/control"
cp "$job/control" "$floor_job/control"

export PATH="$repo/tests/standins:$repo/build-bench/smearix:$PATH"
export TM2MOLDEN_SOURCE=$source_file TM2MOLDEN_LINK=1 FLOOR_REWRITE=$repo/build-bench/bench/floor-rewrite

cat "$source_file" >/dev/null  # both sides start from a warm page cache

# Wall time of a command in seconds, from bash's microsecond clock.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

# Each timed run starts with no dirty pages left by the run before (sync, untimed): the
# write-out of an earlier copy would otherwise slow down whichever run comes next.
settle() { sync; }

# One run of smearix in its job directory, as the converter leaves it (molden.input is
# the generated file); sets t_smearix and rss_kb.
run_smearix() {
  rm -f "$job/molden.input" "$job/molden.new" "$job/tmpout" "$job/tmpinp"
  ln -f "$source_file" "$job/molden.input"
  local start stop status=0
  settle
  start=$EPOCHREALTIME
  (cd "$job" && /usr/bin/time -v -o "$work/time.txt" smearix >"$work/smearix.out" 2>&1) || status=$?
  stop=$EPOCHREALTIME
  if [ "$status" -ne 0 ] || ! grep -q FOsum "$work/smearix.out"; then
    echo "smearix failed in round $i (status $status):" >&2
    cat "$work/smearix.out" >&2
    exit 1
  fi
  t_smearix=$(elapsed "$start" "$stop")
  rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
  rm -f "$job/molden.input"
}

# One run of the floor in its own job directory; sets t_floor.
run_floor() {
  rm -f "$floor_job/molden.input" "$floor_job/molden.new" "$floor_job/tmpout" "$floor_job/tmpinp"
  ln -f "$source_file" "$floor_job/molden.input"
  local start stop
  settle
  start=$EPOCHREALTIME
  (cd "$floor_job" && sh "$repo/bench/floor-smearix.sh" >/dev/null 2>&1)
  stop=$EPOCHREALTIME
  [ -s "$floor_job/molden.input" ] && [ ! -e "$floor_job/molden.new" ] || { echo "the floor failed in round $i" >&2; exit 1; }
  t_floor=$(elapsed "$start" "$stop")
  rm -f "$floor_job/molden.input"
}

smearix_times=() floor_times=() cp_times=() floor_ratios=() cp_ratios=() peak_kb=0
printf '\n%-5s %12s %10s %8s %12s %12s %10s\n' round "smearix (s)" "floor (s)" "cp (s)" "smearix/floor" "smearix/cp" "RSS (MB)"
for ((i = 1; i <= pairs; i++)); do
  if ((i % 2)); then run_smearix; run_floor; else run_floor; run_smearix; fi
  [ "$rss_kb" -gt "$peak_kb" ] && peak_kb=$rss_kb

  settle
  start=$EPOCHREALTIME
  cp "$source_file" "$work/copy.molden"
  stop=$EPOCHREALTIME
  t_cp=$(elapsed "$start" "$stop")
  rm -f "$work/copy.molden"

  floor_ratio=$(awk -v a="$t_smearix" -v b="$t_floor" 'BEGIN { printf "%.3f", a / b }')
  cp_ratio=$(awk -v a="$t_smearix" -v b="$t_cp" 'BEGIN { printf "%.3f", a / b }')
  smearix_times+=("$t_smearix") floor_times+=("$t_floor") cp_times+=("$t_cp")
  floor_ratios+=("$floor_ratio") cp_ratios+=("$cp_ratio")
  printf '%-5d %12s %10s %8s %12s %12s %10.1f\n' "$i" "$t_smearix" "$t_floor" "$t_cp" "$floor_ratio" "$cp_ratio" \
    "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"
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
printf 'cores (nproc)           : %s\n' "$(nproc)"
printf 'median smearix          : %s s\n' "$(median "${smearix_times[@]}")"
printf 'median floor            : %s s\n' "$(median "${floor_times[@]}")"
printf 'median cp               : %s s\n' "$(median "${cp_times[@]}")"
printf 'median ratio to floor   : %s\n' "$(median "${floor_ratios[@]}")"
printf 'median ratio smearix/cp : %s\n' "$(median "${cp_ratios[@]}")"
printf 'median read of the file : %s s\n' "$(median "${read_times[@]}")"
printf 'median rename over file : %s s\n' "$(median "${rename_times[@]}")"
printf 'peak RSS of smearix     : %.1f MB\n' "$(awk -v k="$peak_kb" 'BEGIN { print k / 1024 }')"
echo "generated file unchanged (size and sha256)"
