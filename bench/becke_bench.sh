#!/usr/bin/env bash
# Becke's partition on graphene flakes of a minimal valence basis (bench/gen_flake --basis
# minimal: 122, 386 and 1052 atoms), through `smearcube --fod 5000 --no-cube --partition
# becke` on every core: per flake the run's wall time, the partition's own (--timings) and
# the partition's time per atom; last, the rise of the time per atom from the smallest to the
# largest flake. Then MBIS beside Becke on the 154-atom flake C124H30 (`--fod 5000 --no-cube`),
# on a density that converges: xtb's (GFN2) of bench/gen_flake's geometry when xtb is installed,
# else xtb's tetracene of tests/data (the line names the file): each partition's own time, and
# both in one run (--partition becke,mbis), MBIS's iterations and its time over Becke's.
#   bench/becke_bench.sh [--bin SMEARCUBE] [--dir DIR] [--threads T] [--largest N] [--no-mbis]
# --largest: leave out the flakes above N atoms (default: all three); --no-mbis: no MBIS run.
# Without --bin, builds the Release smearcube and gen_flake in build-cubebench/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bin="" dir=${TMPDIR:-/tmp} threads=$(nproc) largest=1052 mbis=1
usage() { echo "usage: bench/becke_bench.sh [--bin SMEARCUBE] [--dir DIR] [--threads T] [--largest N] [--no-mbis]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    --threads) [ $# -ge 2 ] || usage; threads=$2; shift 2 ;;
    --largest) [ $# -ge 2 ] || usage; largest=$2; shift 2 ;;
    --no-mbis) mbis=0; shift ;;
    *) usage ;;
  esac
done
[[ $threads =~ ^[0-9]+$ && $threads -ge 1 && $largest =~ ^[0-9]+$ ]] || usage
. scripts/require.sh
require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk \
  /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/nlohmann/json.hpp:nlohmann-json3-dev \
  /usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0:libopenblas0-pthread /usr/include/zlib.h:zlib1g-dev
cmake -S . -B build-cubebench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF -DSMEAR_BENCH=ON >/dev/null
cmake --build build-cubebench --target smearcube gen_flake >/dev/null
[ -n "$bin" ] || bin=$repo/build-cubebench/smearcube/smearcube

work=$(mktemp -d "$dir/becke-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== Becke's partition: $(nproc) cores, -j $threads (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
first_per_atom="" first_atoms=""
for rings in 6 12 21; do
  atoms=$(( 2 * rings * rings + 8 * rings + 2 ))  # the carbons and their hydrogen caps
  [ "$atoms" -le "$largest" ] || continue
  file=$work/flake$rings.molden
  build-cubebench/bench/gen_flake --rings-x "$rings" --rings-y "$rings" --basis minimal --out "$file" >/dev/null
  start=$EPOCHREALTIME
  "$bin" -j "$threads" --fod 5000 --no-cube --partition becke --timings "$file" >"$work/report.txt" 2>&1 ||
    { echo "smearcube failed on $file:" >&2; cat "$work/report.txt" >&2; exit 1; }
  stop=$EPOCHREALTIME
  becke=$(sed -n 's/^timings.*becke \([0-9.]*\) s.*/\1/p' "$work/report.txt")
  awk -v n="$atoms" -v a="$start" -v b="$stop" -v t="$becke" \
    'BEGIN { printf "%4d atoms: %7.2f s in all, partition %7.2f s, %6.2f ms per atom\n", n, b - a, t, 1000 * t / n }'
  if [ -z "$first_per_atom" ]; then
    first_per_atom=$(awk -v n="$atoms" -v t="$becke" 'BEGIN { print t / n }') first_atoms=$atoms
  else
    awk -v f="$first_per_atom" -v n="$atoms" -v t="$becke" -v m="$first_atoms" \
      'BEGIN { printf "     time per atom at %d atoms / at %d atoms: %.2f\n", n, m, (t / n) / f }'
  fi
  rm -f "$file"
done

[ "$mbis" = 1 ] || exit 0
# MBIS beside Becke: a stage's time from --timings. The random orbitals of gen_flake hold no
# molecule's density, on which the fit need not converge: xtb computes the flake's own.
stage_time() { sed -n "s/^timings.* $1 \([0-9.]*\) s.*/\1/p" "$2"; }
if command -v xtb >/dev/null; then
  build-cubebench/bench/gen_flake --out "$work/geometry.molden" >/dev/null
  # gen_flake's atoms (bohr) as an xyz file (Angstrom).
  awk '/^\[Atoms\]/ { atoms = 1; next } /^\[/ { atoms = 0 }
       atoms { n++; line[n] = sprintf("%s %.10f %.10f %.10f", $1, $4 * 0.52917721092, $5 * 0.52917721092, $6 * 0.52917721092) }
       END { print n; print "C124H30"; for (i = 1; i <= n; i++) print line[i] }' "$work/geometry.molden" >"$work/flake.xyz"
  (cd "$work" && OMP_NUM_THREADS=$threads xtb flake.xyz --molden >xtb.out 2>&1) ||
    { echo "xtb failed on the flake:" >&2; tail "$work/xtb.out" >&2; exit 1; }
  file=$work/molden.input
  what="C124H30 (bench/gen_flake's geometry), xtb GFN2 molden"
else
  file=tests/data/molden/producers/xtb/tetracene/xtb.molden
  what="$file (no xtb for the 154-atom flake)"
fi
echo "== MBIS beside Becke: $what, --fod 5000 --no-cube, -j $threads"
for partition in becke mbis becke,mbis; do
  "$bin" -j "$threads" --fod 5000 --no-cube --partition "$partition" --timings "$file" >"$work/$partition.txt" 2>&1 ||
    { echo "smearcube failed on $file:" >&2; cat "$work/$partition.txt" >&2; exit 1; }
done
becke=$(stage_time becke "$work/becke.txt") mbis_time=$(stage_time mbis "$work/mbis.txt")
both=$(sed -n 's/^timings.* becke \([0-9.]*\) s.* mbis \([0-9.]*\) s.*/\1 \2/p' "$work/becke,mbis.txt")
iterations=$(sed -n 's/^MBIS atoms of the total density: \([0-9]*\) iteration.*/\1/p' "$work/mbis.txt")
converged=$(grep -q "did not converge" "$work/mbis.txt" && echo "not converged" || echo "converged")
awk -v b="$becke" -v m="$mbis_time" -v n="$iterations" -v c="$converged" -v both="$both" \
  'BEGIN { split(both, t, " "); printf "   Becke %7.2f s, MBIS %7.2f s (%s iterations, %s), MBIS / Becke %.2f; becke,mbis %7.2f s (Becke %.2f + MBIS %.2f)\n", b, m, n, c, m / b, t[1] + t[2], t[1], t[2] }'
