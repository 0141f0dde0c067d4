#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with AddressSanitizer and UndefinedBehaviorSanitizer
# (a CMake build with SMEAR_FUZZ=ON and clang) and runs them, JOBS at a time (default: the
# cores this process may use, as nproc counts them), each for SECONDS seconds (default 60):
#   fuzz/run.sh [SECONDS [JOBS]]
# The whole run takes about SECONDS x (targets / JOBS, rounded up).
# Everything it makes goes to build-fuzz/: the CMake tree with the targets, the working corpora
# (seeded from fuzz/corpus/TARGET, they keep what earlier runs found), the logs and the
# crash inputs of this run (build-fuzz/artifacts/TARGET). The saved crash inputs in
# fuzz/regressions (named TARGET-NAME) are run first. Exits 1 when any target crashed.
# FUZZ_SEED fixes libFuzzer's random seed (0, the default, picks a new one each run).
set -euo pipefail

seconds=${1:-60}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
case "$seconds:$jobs" in
  *[!0-9:]* | :* | *: | *:0) echo "usage: fuzz/run.sh [SECONDS [JOBS]]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
. scripts/require.sh

# libFuzzer's runtime is in the compiler-rt package, which clang does not pull in.
fuzzer_runtime() {
  local files
  files=$(dpkg -L libclang-rt-14-dev 2>/dev/null) || true
  grep -m1 '/libclang_rt\.fuzzer-x86_64\.a$' <<<"$files" ||
    echo /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
}
require_packages cmake:cmake ninja:ninja-build clang++:clang "$(fuzzer_runtime):libclang-rt-14-dev" \
  /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/zlib.h:zlib1g-dev </dev/null

# One target a line: its name, the longest input it is given and, for a format with
# keywords, a dictionary of them (libFuzzer's -dict).
table=(
  "fuzz_readl      4096"
  "fuzz_freeform   4096"
  "fuzz_fields     1400"
  "fuzz_passes     65536"
  "fuzz_molden     8192   fuzz/molden.dict"
  "fuzz_options    1024"
  "fuzz_like_cube  2048"
  "fuzz_json       4096"
  "fuzz_fod        8192   fuzz/molden.dict"
  "fuzz_densities  8192   fuzz/molden.dict"
  "fuzz_fchk       16384"
  "fuzz_wfx        8192"
  "fuzz_wfn        8192"
  "fuzz_endstate   4096"
)
targets=()
declare -A max_len dict
for row in "${table[@]}"; do
  read -r t len words <<<"$row"
  targets+=("$t")
  max_len[$t]=$len
  dict[$t]=${words:+$root/$words}
done

out=$root/build-fuzz
cxx=${CXX:-clang++}

# The targets and the libraries they test come from the project's CMake build, in a tree
# of their own: optimised a little, with debug information and assertions.
echo "== building the fuzz targets ($out)"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DSMEAR_FUZZ=ON -DSMEAR_TESTS=OFF -DSMEAR_BENCH=OFF >/dev/null
cmake --build "$out" --target fuzz_targets -j "$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
crashed=0

shopt -s nullglob
regressions=(fuzz/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  echo "== saved crash inputs (fuzz/regressions)"
  mkdir -p "$out/logs"
  for f in "${regressions[@]}"; do
    t=${f##*/}
    t=${t%%-*}
    if (cd "$out" && TMPDIR="$out" "./$t" "$root/$f") </dev/null >"$out/logs/regression-${f##*/}.log" 2>&1; then
      echo "  ${f##*/}: passes"
    else
      echo "  ${f##*/}: still crashes"
      crashed=1
    fi
  done
fi

echo "== running ${targets[*]} for $seconds s each, $jobs at a time"
# One target's run; its status goes to logs/TARGET.status.
fuzz_target() {
  local t=$1 corpus=$out/corpus/$1 status=0
  # The passes target changes into its own scratch directory: every path is absolute.
  (cd "$out/tmp/$t" && TMPDIR="$out/tmp/$t" exec "$out/$t" -max_total_time="$seconds" -seed="${FUZZ_SEED:-0}" \
     -max_len="${max_len[$t]}" ${dict[$t]:+-dict="${dict[$t]}"} -timeout=30 -print_final_stats=1 \
     -artifact_prefix="$out/artifacts/$t/" "$corpus") </dev/null >"$out/logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$out/logs/$t.status"
}
running=0
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  rm -rf "$out/tmp/$t" "$out/logs/$t.status"
  mkdir -p "$corpus" "$out/logs" "$out/tmp/$t"
  cp fuzz/corpus/"$t"/* "$corpus"/
  rm -rf "$out/artifacts/$t"
  mkdir -p "$out/artifacts/$t"
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  running=$((running + 1))
done
wait

printf '%-14s %12s %6s  %-8s %s\n' target executions cov corpus result
for t in "${targets[@]}"; do
  status=$(cat "$out/logs/$t.status" 2>/dev/null || echo '?')
  log=$out/logs/$t.log
  # The final statistics; a run that crashed may only have its last status line.
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  # The edges covered, from the last status line.
  cov=$(sed -n 's/^#[0-9].* cov: \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  units=$(find "$out/corpus/$t" -type f | wc -l)
  artifacts=("$out/artifacts/$t"/*)
  if [ "$status" = 0 ] && [ ${#artifacts[@]} -eq 0 ]; then
    result="no crash"
  else
    result="CRASHED (status $status; log $log${artifacts:+; input ${artifacts[*]}})"
    crashed=1
  fi
  printf '%-14s %12s %6s  %-8s %s\n' "$t" "${runs:-?}" "${cov:-?}" "$units" "$result"
done
exit $crashed
