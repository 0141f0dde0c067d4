#!/usr/bin/env bash
# Runs the tools' main job on the bundled example, the methyl radical CH3, in a copy of
# its job directory: smearix recomputes the Fermi occupations at the temperature of the
# $fermi line and rewrites molden.input with the fractional-occupation weights.
# The TURBOMOLE converter is played by the stand-in of tests/standins.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/require.sh
require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF >/dev/null
cmake --build build --target smearix >/dev/null

job=$(mktemp -d "${TMPDIR:-/tmp}/smear-demo.XXXXXX")
cp examples/ch3/control examples/ch3/orbitals.molden "$job"/
cd "$job"
export PATH="$top/tests/standins:$PATH"

echo "== job directory: $job"
echo "== \$fermi line of control:"
grep fermi control
echo
echo "== smearix"
status=0
"$top/build/smearix/smearix" || status=$?
echo "(exit status $status)"
echo
echo "== the occupied and lowest empty alpha orbitals, before and after:"
show_groups() { awk '/^Sym=/{n++} n>=4 && n<=6 && /^(Sym|Ene|Spin| ?Occup)=/{sub(/ +$/, ""); print "   " $0}' "$1"; }
echo "-- orbitals.molden (as the calculation wrote it)"
show_groups orbitals.molden
echo "-- molden.input (rewritten by smearix)"
show_groups molden.input
echo
echo "== files left in the job directory:"
ls -A
echo
echo "Open $job/molden.input in a molden viewer to plot the fractional-occupation density."
exit "$status"
