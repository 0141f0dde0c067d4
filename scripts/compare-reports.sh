#!/usr/bin/env bash
# Writes the JSON report of every orbital file in tests/data (and ../shared/data when it is
# there), with and without --fod, and a sample of cubes, into DIR with one smearcube:
#   scripts/compare-reports.sh SMEARCUBE DIR
# Two such folders made by two builds compare with `diff -r` (times and thread counts
# blanked). SMEAR_SHARED names the shared data's folder when it is not ../shared.
set -uo pipefail
cd "$(dirname "$0")/.."
exe=$1 out=$2
mkdir -p "$out"
roots=(tests/data examples)
shared=${SMEAR_SHARED:-../shared}
[ -d "$shared/data" ] && roots+=("$shared/data")
find "${roots[@]}" -type f \( -name '*.molden' -o -name '*.input' -o -name '*.fchk' -o -name '*.wfx' \
  -o -name '*.wfn' -o -name '*.molden.gz' \) | sort | while read -r f; do
  key=$(echo "$f" | tr '/' '_')
  for mode in plain fod; do
    args=(--no-cube --json -)
    [ $mode = fod ] && args+=(--fod)
    "$exe" "${args[@]}" "$f" 2>"$out/$key.$mode.err" |
      sed -E 's/"seconds": ?[0-9.e+-]+/"seconds":0/g; s/"threads": ?[0-9]+/"threads":0/g; s/"timings": ?\{[^}]*\}/"timings":{}/g' >"$out/$key.$mode.json"
    echo "status $?" >>"$out/$key.$mode.err"
  done
done
# a sample of cubes, byte for byte
for f in examples/ch3/ch3.molden examples/fod_demo/p-benzyne.molden examples/fchk/ch3_uhf.fchk; do
  key=$(echo "$f" | tr '/' '_')
  "$exe" --fod -q "$f" -o "$out/$key.cube" >/dev/null 2>&1
done
