#!/usr/bin/env bash
# Runs the whole workflow on the bundled example, the methyl radical CH3, in a copy of
# its job directory:
#   1. smearprep picks the electronic temperature for the functional named in control
#      and writes the $fermi line;
#   2. the calculation (here the ridft stand-in: the orbitals of a finished run,
#      examples/ch3/ch3.molden);
#   3. smearix recomputes the Fermi occupations at that temperature and rewrites
#      molden.input with the fractional-occupation weights;
#   4. smearcube writes their density, the fractional-occupation density, as fod.cube;
#   5. smearcube draws the FOD of p-benzyne, whose FOD shows, as a PNG picture and an
#      HTML page with a 3D view.
# TURBOMOLE's ridft, kdg and tm2molden are played by the stand-ins of tests/standins.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/require.sh
require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk /usr/include/eigen3/Eigen/Dense:libeigen3-dev \
  /usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0:libopenblas0-pthread \
  /usr/include/nlohmann/json.hpp:nlohmann-json3-dev java:default-jre-headless /usr/share/java/JmolData.jar:libjmol-java \
  /usr/include/zlib.h:zlib1g-dev \
  /usr/include/pybind11/pybind11.h:pybind11-dev /usr/include/python3.11/Python.h:python3-dev \
  /usr/lib/python3/dist-packages/numpy:python3-numpy

# The build folder: build-demo, or SMEAR_DEMO_BUILD (the install test builds elsewhere).
build=${SMEAR_DEMO_BUILD:-$top/build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF >/dev/null
# The man pages and the Python package too: `cmake --install build-demo` installs them.
targets=(smearix smearprep smearcube smearcube_man)
cmake --build "$build" --target help | grep -q '^smeartools_files:' && targets+=(smeartools_files)
cmake --build "$build" --target "${targets[@]}" >/dev/null

job=$(mktemp -d "${TMPDIR:-/tmp}/smear-demo.XXXXXX")
cp -a examples/ch3/job/. "$job"/
cd "$job"
export PATH="$top/tests/standins:$PATH"
echo "== job directory: $job (control names the functional: $(grep functional control))"
echo

echo "== 1. smearprep"
"$build/smearprep/smearprep"
echo "-- the end of control now:"
tail -n 3 control | sed 's/ *$//'
echo

echo "== 2. ridft, the calculation (stand-in: the orbitals of a finished run, examples/ch3/ch3.molden)"
ridft
echo

echo "== 3. smearix"
"$build/smearix/smearix"
echo

echo "== the highest occupied and lowest empty alpha orbitals, before and after:"
show_groups() { awk '/^Sym=/{n++} n>=4 && n<=6 && /^(Sym|Ene|Spin| ?Occup)=/{sub(/ +$/, ""); print "   " $0}' "$1"; }
echo "-- as the calculation wrote them:"
show_groups orbitals.molden
echo "-- in molden.input, rewritten by smearix (weights in place of occupations):"
show_groups molden.input
echo

echo "== 4. smearcube"
"$build/smearcube/smearcube" molden.input -o fod.cube
echo
echo "== files in the job directory: $(ls -A | tr '\n' ' ')"
echo "View $job/fod.cube in VMD, Chimera or Jmol, e.g. an isosurface at 0.005:"
echo "    vmd -cube $job/fod.cube      or      chimera $job/fod.cube"
echo "(The methyl radical's FOD is too weak for that contour: its maximum, on the \"maximum\" line above, lies below 0.005.)"
echo

# A molecule whose FOD shows: p-benzyne, a singlet diradical, from xtb (examples/fod_demo).
echo "== 5. smearcube with a picture: p-benzyne"
cp "$top/examples/fod_demo/p-benzyne.molden" "$job/"
fod=()
if "$build/smearcube/smearcube" --help | grep -q -- '--fod'; then
  fod=(--fod 5000)  # the FOD weights at 5000 K, xtb's temperature
fi
# A grid of 0.1 bohr: the page's 3D view draws its surface from the grid's points as they are.
"$build/smearcube/smearcube" "${fod[@]}" --spacing 0.1 --png --html p-benzyne.molden -o p-benzyne.fod.cube
echo
echo "The picture: $job/p-benzyne.fod.png"
echo "The page (open it in a browser; it needs no network): $job/p-benzyne.fod.html"
echo
echo "Install the tools and their man pages with: sudo cmake --install $build"
