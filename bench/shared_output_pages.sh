#!/usr/bin/env bash
# Runs writing the same cube at once, each with its own page: how many pages hold
# another run's density.
#   bench/shared_output_pages.sh [--rounds R] [--writers W] [--smearcube PATH]
# W runs at a time (default 8) on p-benzyne at W temperatures (1000 K apart, each a
# different FOD on the same grid), all with -o shared.cube, each with --html run-K.html;
# R rounds (default 20). Each page's packed grid is compared with the page of a run of
# that temperature alone. Prints the pages checked and the pages holding another run's
# grid. Uses build/smearcube/smearcube unless given another.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
rounds=20 writers=8 smearcube=$repo/build/smearcube/smearcube
usage() { echo "usage: bench/shared_output_pages.sh [--rounds R] [--writers W] [--smearcube PATH]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --writers) writers=$2; shift 2 ;;
    --smearcube) smearcube=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ -x "$smearcube" ] || { echo "no smearcube at $smearcube (scripts/test.sh builds it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$repo/examples/fod_demo/p-benzyne.molden" .
grid() { sed -n '/id="smearcube-grid">/{s/.*id="smearcube-grid">//;s/<\/script>.*//;p}' "$1" | md5sum | cut -c1-32; }
run() {  # temperature, cube, page
  "$smearcube" -q -j 1 --fod "$1" --spacing 0.25 --html "$3" -o "$2" p-benzyne.molden > /dev/null 2>&1
}
declare -A want
for k in $(seq 1 "$writers"); do
  run $((k * 1000)) "alone-$k.cube" "alone-$k.html"
  want[$k]=$(grid "alone-$k.html")
done
checked=0 foreign=0 failed=0
for round in $(seq 1 "$rounds"); do
  pids=()
  for k in $(seq 1 "$writers"); do
    run $((k * 1000)) shared.cube "run-$k.html" & pids+=($!)
  done
  for k in "${!pids[@]}"; do wait "${pids[$k]}" || failed=$((failed + 1)); done
  for k in $(seq 1 "$writers"); do
    [ -f "run-$k.html" ] || continue
    checked=$((checked + 1))
    [ "$(grid "run-$k.html")" = "${want[$k]}" ] || foreign=$((foreign + 1))
    rm -f "run-$k.html"
  done
done
echo "$rounds rounds of $writers runs writing one cube: $checked pages, $foreign holding another run's grid, $failed runs failed"
