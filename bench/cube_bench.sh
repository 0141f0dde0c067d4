#!/usr/bin/env bash
# Whole-process benchmark of smearcube on pentacene (C22H14, B3LYP/def2-SVP, 378 spherical
# basis functions; bench/pentacene/) and on a graphene flake of 154 atoms (C124H30,
# def2-SVP, 1886 functions; written by bench/gen_flake), with NWChem's own density plot
# (dplot) of pentacene on the same grid for comparison.
#   bench/cube_bench.sh [--runs K] [--dir DIR] [--nwchem | --no-nwchem] [--no-flake] [--no-large]
# K >= 5 runs of each smearcube setting (default 5); DIR: where the work folder goes
# (default ${TMPDIR:-/tmp}). --nwchem installs NWChem when it is missing and runs the
# comparison; --no-nwchem leaves it out; by default it runs when NWChem is installed.
#
# Builds the Release smearcube and gen_flake in build-cubebench/ and prints, for each
# setting, the median wall time with one thread and with every core, points per second,
# peak resident memory, the speed-up, and the median time and share of the run of each
# stage (smearcube --timings: read, repair, weights, overlap, orthonormality, populations,
# grid, and the part of the grid spent writing the cube; the analysis stages run beside
# the grid). Each run writes a new cube; on the finer pentacene grid one more set of
# runs on every core puts each cube in the place of the previous one, as a second run in
# the same folder does (the file system then frees the old file's blocks: on ext4 about
# 0.05 s for 130 MB). Before them, the machine's own ceiling: how fast a single-thread
# run goes when every core runs one, and the same for the kernel's instructions on
# registers alone (bench/core_ceiling). The settings: pentacene on an explicit grid of about 10^6 points (98 x 184 x
# 56, step 0.2 bohr, the box of the molecule plus 5 bohr) and of about 10^7 points (step
# 0.0925 bohr, same box); the flake's FOD at 5000 K (the molden file as smearix writes
# it, FOD weights as occupations; random orthonormal orbitals) on smearcube's default
# grid, 0.2 bohr apart with 6 bohr around the atoms, with every core. The NWChem part
# runs the SCF of bench/pentacene/pentacene.nw on 4 MPI processes in the work folder (its
# movecs stay there), times 3 dplot runs on the same grid, and compares the two cube
# files point by point. Before it, 1000 small xtb molden files in one run (--fod 5000
# --no-cube) at each thread count, quiet and with half the cores busy
# (bench/many_files_bench.sh), and molecules of a thousand atoms (bench/large_bench.sh;
# --no-large leaves them out). The 10^7-point speed-up is also given as a share of the
# machine's ceiling.
#
# bench/pentacene/pentacene.molden.xz is the molden file that pentacene.nw writes
# (NWChem 7.0.2, 4 processes).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
. scripts/require.sh

runs=5 dir=${TMPDIR:-/tmp} nwchem=auto flake=yes large=yes
usage() { echo "usage: bench/cube_bench.sh [--runs K] [--dir DIR] [--nwchem | --no-nwchem] [--no-flake] [--no-large]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage; dir=$2; shift 2 ;;
    --nwchem) nwchem=yes; shift ;;
    --no-nwchem) nwchem=no; shift ;;
    --no-flake) flake=no; shift ;;
    --no-large) large=no; shift ;;
    *) usage ;;
  esac
done
[[ $runs =~ ^[0-9]+$ && $runs -ge 5 ]] || { echo "--runs must be at least 5" >&2; exit 2; }
if [ "$nwchem" = auto ]; then
  if command -v nwchem >/dev/null 2>&1 && command -v mpirun >/dev/null 2>&1; then nwchem=yes; else nwchem=no; fi
fi

require_packages cmake:cmake ninja:ninja-build g++:g++ gawk:gawk /usr/bin/time:time xz:xz-utils \
  /usr/include/eigen3/Eigen/Dense:libeigen3-dev /usr/include/benchmark/benchmark.h:libbenchmark-dev \
  /usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0:libopenblas0-pthread /usr/include/zlib.h:zlib1g-dev
if [ "$nwchem" = yes ]; then
  require_packages nwchem:nwchem mpirun:openmpi-bin /usr/lib/python3/dist-packages/numpy:python3-numpy
fi

echo "== building (build-cubebench, Release)"
cmake -S . -B build-cubebench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSMEAR_TESTS=OFF -DSMEAR_BENCH=ON >/dev/null
cmake --build build-cubebench --target smearcube gen_flake core_ceiling >/dev/null
smearcube=$repo/build-cubebench/smearcube/smearcube

work=$(mktemp -d "$dir/smearcube-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
molden=$work/pentacene.molden
xz -dc bench/pentacene/pentacene.molden.xz >"$molden"

# The grid, in bohr, in the frame of the molden file (NWChem's: long axis y, plane xy).
# The atoms reach |x| <= 4.71, |y| <= 13.24, z = 0; the box adds 5 bohr on each side
# (5.5 along z). dplot is given the same box as from/to limits and point counts - 1.
box_lo=(-9.7 -18.3 -5.5) box_hi=(9.7 18.3 5.5)
step=0.2 fine_step=0.0925
counts() { awk -v h="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%d", int((hi - lo) / h + 1e-6) + 1 }'; }
points_of() {
  local h=$1 d out=()
  for d in 0 1 2; do out+=("$(counts "$h" "${box_lo[$d]}" "${box_hi[$d]}")"); done
  echo "${out[0]},${out[1]},${out[2]}"
}
grid=$(points_of "$step") fine_grid=$(points_of "$fine_step")
origin="${box_lo[0]},${box_lo[1]},${box_lo[2]}"
product() { awk -F, '{ print $1 * $2 * $3 }' <<<"$1"; }
npoints=$(product "$grid") fine_npoints=$(product "$fine_grid")
cores=$(nproc)

# Wall time of a command in seconds, from bash's microsecond clock.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
max_rss_kb() { awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$1"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One smearcube run: MOLDEN THREADS OUTPUT [GRID OPTIONS...]; sets t_run (s), rss_run (kB)
# and timings_run (the --timings line).
run_smearcube() {
  local file=$1 threads=$2 out=$3 start stop status=0
  shift 3
  # Each run writes a new file unless told to replace ($replace=yes): putting a cube in
  # the place of another makes the file system free the old one's blocks (measured on
  # its own below).
  [ "${replace:-no}" = yes ] || rm -f "$out"
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.txt" "$smearcube" "$file" -o "$out" -j "$threads" --timings "$@" \
    >"$work/smearcube.out" 2>&1 || status=$?
  stop=$EPOCHREALTIME
  if [ "$status" -ne 0 ] || ! grep -q '^grid integral' "$work/smearcube.out"; then
    echo "smearcube failed (status $status, -j $threads, $*):" >&2
    cat "$work/smearcube.out" >&2
    exit 1
  fi
  t_run=$(elapsed "$start" "$stop")
  rss_run=$(max_rss_kb "$work/time.txt")
  timings_run=$(grep '^timings' "$work/smearcube.out")
}

# The stages of a list of --timings lines (one per run, in $work/timings.txt): the median
# of each stage's seconds, and its share of the median wall time WALL.
stage_table() {
  awk -v wall="$1" '
    { sub(/^timings *: */, ""); n = split($0, part, /, */)
      for (i = 1; i <= n; ++i) {
        split(part[i], f, " ")
        if (f[1] == "total") continue
        if (!(f[1] in seen)) { seen[f[1]] = 1; order[++stages] = f[1] }
        v[f[1], ++count[f[1]]] = f[2]
      } }
    END {
      for (s = 1; s <= stages; ++s) {
        name = order[s]; m = count[name]
        for (i = 1; i <= m; ++i) x[i] = v[name, i]
        for (i = 2; i <= m; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
        med = (m % 2) ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2
        printf "    %-15s %8.3f s  %5.1f %%\n", name, med, 100 * med / wall
      } }' "$work/timings.txt"
}

rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.3g", n / t }'; }

# Runs of one setting: LABEL POINTS "THREADS..." MOLDEN [GRID OPTIONS...]. With several
# thread counts the runs alternate (1, 15, 1, 15, ...), so that a machine that speeds up
# or slows down between runs (other guests on the host) weighs on both alike. Prints
# each run, then per thread count the median wall time, peak memory and the stage table,
# and with two thread counts the speed-up of each pair of runs; sets med_run[T],
# min_run[T], pair_speedup (the median of the pairs' ratios).
declare -A med_run min_run
bench_setting() {
  local label=$1 npts=$2 file=$4 i t peak
  local -a threads_list
  read -r -a threads_list <<<"$3"
  shift 4
  local -A list
  for t in "${threads_list[@]}"; do : >"$work/timings-$t.txt"; list[$t]=""; done
  for ((i = 1; i <= runs; i++)); do
    for t in "${threads_list[@]}"; do
      run_smearcube "$file" "$t" "$work/bench.cube" "$@"
      list[$t]+="$t_run "
      echo "$rss_run" >>"$work/rss-$t.txt"
      echo "$timings_run" >>"$work/timings-$t.txt"
      printf '  run %d, -j %d: %8s s, %8s MB\n' "$i" "$t" "$t_run" "$(mb "$rss_run")"
    done
  done
  [ "$npts" = auto ] && npts=$(awk '/^grid  / { for (i = 1; i < NF; ++i) if ($(i + 1) == "points,") print $i }' "$work/smearcube.out")
  for t in "${threads_list[@]}"; do
    # shellcheck disable=SC2086
    med_run[$t]=$(median ${list[$t]})
    min_run[$t]=$(printf '%s\n' ${list[$t]} | sort -g | head -1)
    peak=$(sort -g "$work/rss-$t.txt" | tail -1)
    rm -f "$work/rss-$t.txt"
    printf '%s, -j %d: median %s s (%s points/s), fastest %s s, peak RSS %s MB; stages (median, share of the run):\n' \
      "$label" "$t" "${med_run[$t]}" "$(rate "$npts" "${med_run[$t]}")" "${min_run[$t]}" "$(mb "$peak")"
    cp "$work/timings-$t.txt" "$work/timings.txt"
    stage_table "${med_run[$t]}"
  done
  if [ "${#threads_list[@]}" -eq 2 ]; then
    local -a a b ratios=()
    # shellcheck disable=SC2206
    a=(${list[${threads_list[0]}]}) b=(${list[${threads_list[1]}]})
    for ((i = 0; i < runs; i++)); do ratios+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.2f", x / y }')"); done
    pair_speedup=$(median "${ratios[@]}")
    printf 'speed-up -j %d -> -j %d on %s points: %s (median of the pairs: %s); %s (ratio of the medians)\n' \
      "${threads_list[0]}" "${threads_list[1]}" "$npts" "$pair_speedup" "${ratios[*]}" \
      "$(awk -v x="${med_run[${threads_list[0]}]}" -v y="${med_run[${threads_list[1]}]}" 'BEGIN { printf "%.2f", x / y }')"
  fi
}

cat "$molden" >/dev/null  # every run starts from a warm page cache
echo "== smearcube on pentacene, $cores cores (load average before: $(cut -d' ' -f1-3 /proc/loadavg))"
"$smearcube" "$molden" --no-cube | sed -n '/^basis/p; /^orbitals/p; /^orthonormality/p'

# What the machine gives a core when every core is busy: a tenth of the finer pentacene
# grid (21 of its 210 slabs, through the middle of the molecule) on one thread, alone and
# as one of $cores such runs at once (each its own process, nothing shared). $cores times
# that share bounds the speed-up of any program whose work is spread over the cores.
IFS=, read -r _ ceiling_ny ceiling_nz <<<"$(points_of "$fine_step")"
ceiling_grid=(--origin "-0.925,${box_lo[1]},${box_lo[2]}" --step "$fine_step" --points "21,$ceiling_ny,$ceiling_nz")
echo
echo "== the machine's ceiling: one single-thread run alone, then $cores at once (21 x $ceiling_ny x $ceiling_nz points)"
alone=() together=()
for ((i = 1; i <= 3; i++)); do
  run_smearcube "$molden" 1 "$work/alone.cube" "${ceiling_grid[@]}"
  alone+=("$t_run")
done
mkdir "$work/together"
for ((i = 0; i < cores; i++)); do
  ( start=$EPOCHREALTIME
    "$smearcube" "$molden" -o "$work/together/$i.cube" -j 1 "${ceiling_grid[@]}" >/dev/null 2>&1
    stop=$EPOCHREALTIME
    elapsed "$start" "$stop" >"$work/together/$i.time" ) &
done
wait
for ((i = 0; i < cores; i++)); do together+=("$(cat "$work/together/$i.time")"); done
rm -rf "$work/together" "$work/alone.cube"
alone_median=$(median "${alone[@]}") together_median=$(median "${together[@]}")
printf 'alone: median %s s; %d at once: median %s s (%s to %s)\n' "$alone_median" "$cores" "$together_median" \
  "$(printf '%s\n' "${together[@]}" | sort -g | head -1)" "$(printf '%s\n' "${together[@]}" | sort -g | tail -1)"
# Each run's speed next to the one alone, summed: what the machine gives work that its
# threads share out as they go (the grid's tiles); the cores need not be alike.
ceiling=$(printf '%s\n' "${together[@]}" | awk -v a="$alone_median" '{ s += a / $1 } END { printf "%.2f", s }')
printf 'ceiling of the speed-up on %d cores: %s\n' "$cores" "$ceiling"
echo "the same for the kernel's instructions alone (registers only, bench/core_ceiling):"
build-cubebench/bench/core_ceiling "$cores" 3 | sed 's/^/  /'

for setting in coarse fine; do
  if [ "$setting" = coarse ]; then g=$grid h=$step n=$npoints; else g=$fine_grid h=$fine_step n=$fine_npoints; fi
  echo
  echo "== pentacene on $g = $n points, step $h bohr"
  bench_setting "pentacene $n points" "$n" "1 $cores" "$molden" --origin "$origin" --step "$h" --points "$g"
  grep '^grid integral' "$work/smearcube.out"
  printf 'speed-up against the ceiling measured above: %s / %s = %s (target at least 0.9 on 10^7 points)\n' \
    "$pair_speedup" "$ceiling" "$(awk -v s="$pair_speedup" -v c="$ceiling" 'BEGIN { printf "%.2f", s / c }')"
  if [ "$setting" = fine ]; then
    # The same runs on every core, each putting its cube in the place of the last one's.
    replace=yes bench_setting "pentacene $n points, replacing the cube" "$n" "$cores" "$molden" --origin "$origin" \
      --step "$h" --points "$g" | grep -v '^    '
  fi
  if [ "$setting" = coarse ]; then
    mv "$work/bench.cube" "$work/smearcube.cube"
    coarse_median=${med_run[$cores]}
  fi
done
integral=$(awk '/^grid integral/ { print $4 }' "$work/smearcube.out")

if [ "$flake" = yes ]; then
  flake_molden=$work/flake.molden
  echo
  echo "== graphene flake C124H30 (bench/gen_flake --fod 5000), default grid, $cores threads"
  build-cubebench/bench/gen_flake --fod 5000 --out "$flake_molden"
  cat "$flake_molden" >/dev/null
  bench_setting "flake FOD" auto "$cores" "$flake_molden"
  grep -E '^(grid|grid integral) ' "$work/smearcube.out"
  rm -f "$flake_molden"
fi
rm -f "$work/bench.cube"

# Many small files in one run (--fod 5000 --no-cube) at each thread count, quiet and with
# half the cores busy.
echo
echo "== 1000 small xtb molden files in one run (bench/many_files_bench.sh)"
bench/many_files_bench.sh --runs "$runs" --bin "$smearcube" --dir "$work"

# A thousand atoms: the FOD of a 1052-atom flake with its cube, and a 5090-function file
# without one.
if [ "$large" = yes ]; then
  echo
  bench/large_bench.sh --runs 3 --bin "$smearcube" --dir "$work"
fi

[ "$nwchem" = yes ] || { echo; echo "NWChem comparison left out (--no-nwchem, or NWChem not installed: --nwchem installs it)"; exit 0; }

# --- NWChem: the SCF once, then dplot three times on the same grid from its movecs ---
mpi=(mpirun --oversubscribe -np 4)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
nw=$work/nwchem
mkdir "$nw"
cp bench/pentacene/pentacene.nw "$nw/"
echo
echo "== NWChem SCF on 4 MPI processes (pentacene.nw)"
start=$EPOCHREALTIME
(cd "$nw" && "${mpi[@]}" nwchem pentacene.nw >pentacene.out 2>&1) ||
  { echo "the NWChem SCF failed:" >&2; tail -30 "$nw/pentacene.out" >&2; exit 1; }
stop=$EPOCHREALTIME
grep -m1 'Total DFT energy' "$nw/pentacene.out" | sed 's/^ */SCF: /'
echo "SCF wall time: $(elapsed "$start" "$stop") s"
[ -s "$nw/pentacene.movecs" ] && [ -s "$nw/pentacene.molden" ] ||
  { echo "the NWChem SCF left no movecs or molden file" >&2; exit 1; }

IFS=, read -r nx ny nz <<<"$grid"
cat >"$nw/dplot.nw" <<EOF
echo
restart pentacene
dplot
  title pentacene total density
  vectors pentacene.movecs
  limitxyz units au
  ${box_lo[0]} ${box_hi[0]} $((nx - 1))
  ${box_lo[1]} ${box_hi[1]} $((ny - 1))
  ${box_lo[2]} ${box_hi[2]} $((nz - 1))
  spin total
  gaussian
  output dplot.cube
end
task dplot
EOF

dplot_times=()
echo "== NWChem dplot on 4 MPI processes, $grid points"
for ((i = 1; i <= 3; i++)); do
  rm -f "$nw/dplot.cube"
  start=$EPOCHREALTIME
  (cd "$nw" && "${mpi[@]}" nwchem dplot.nw >dplot.out 2>&1) ||
    { echo "dplot failed:" >&2; tail -30 "$nw/dplot.out" >&2; exit 1; }
  stop=$EPOCHREALTIME
  [ -s "$nw/dplot.cube" ] || { echo "dplot wrote no cube file" >&2; exit 1; }
  dplot_times+=("$(elapsed "$start" "$stop")")
  echo "dplot run $i: ${dplot_times[-1]} s"
done
dplot_median=$(median "${dplot_times[@]}")
dplot_charge=$(awk '/Integrated Charge/ { print $NF }' "$nw/dplot.out")

# smearcube on the molden file of this same SCF, for the point-by-point comparison.
molden=$nw/pentacene.molden
run_smearcube "$molden" "$cores" "$work/fresh.cube" --origin "$origin" --step "$step" --points "$grid"
fresh_integral=$(awk '/^grid integral/ { print $4 }' "$work/smearcube.out")

echo
printf 'median dplot (4 MPI processes): %s s (%s points/s)\n' "$dplot_median" "$(rate "$npoints" "$dplot_median")"
printf 'ratio smearcube(-j %d)/dplot   : %s (target at most 0.25)\n' "$cores" \
  "$(awk -v a="$coarse_median" -v b="$dplot_median" 'BEGIN { printf "%.3f", a / b }')"
printf 'integrated density            : dplot %s, smearcube %s (this SCF), %s (bundled molden)\n' \
  "$dplot_charge" "$fresh_integral" "$integral"

# Point by point: same header (origin, axes, atoms) and the same values on the grid. dplot
# writes five significant digits (0.12345E+01), smearcube six, so relative differences up
# to 5e-5 are the rounding of dplot's file.
compare() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import sys
import numpy as np

def read_cube(path):
    with open(path) as f:
        lines = f.readlines()
    natoms = int(lines[2].split()[0])
    origin = np.array(lines[2].split()[1:4], float)
    n = [int(lines[3 + d].split()[0]) for d in range(3)]
    axes = np.array([lines[3 + d].split()[1:4] for d in range(3)], float)
    atoms = np.array([l.split()[:5] for l in lines[6:6 + abs(natoms)]], float)
    skip = 6 + abs(natoms) + (1 if natoms < 0 else 0)
    values = np.array(" ".join(lines[skip:]).split(), float)
    if values.size != n[0] * n[1] * n[2]:
        sys.exit(f"{path}: {values.size} values for a {n[0]} x {n[1]} x {n[2]} grid")
    return origin, n, axes, atoms, values

label, a_path, b_path = sys.argv[1:]
oa, na, xa, aa, va = read_cube(a_path)
ob, nb, xb, ab, vb = read_cube(b_path)
if na != nb:
    sys.exit(f"{label}: grids differ: {na} against {nb}")
header = max(np.abs(oa - ob).max(), np.abs(xa - xb).max(), np.abs(aa - ab).max() if aa.shape == ab.shape else np.inf)
diff = np.abs(va - vb)
scale = np.maximum(np.abs(va), np.abs(vb))
dense = scale > 1e-6
rel = (diff[dense] / scale[dense]).max() if dense.any() else 0.0
volume = abs(np.linalg.det(xa))
print(f"{label}: header max |difference| {header:.1e}; density max |difference| {diff.max():.3e} "
      f"(at rho = {scale[diff.argmax()]:.4g}, max rho {scale.max():.4g}), mean |difference| {diff.mean():.3e}, "
      f"max relative difference {rel:.2e} where rho > 1e-6; sums x volume {va.sum() * volume:.6f} / {vb.sum() * volume:.6f}")
if header > 1e-5 or rel > 1e-3:
    print(f"{label}: THE CUBES DISAGREE: different grid, atom order, normalisation or orbital order")
EOF
}
echo
compare "dplot vs smearcube (this SCF)   " "$nw/dplot.cube" "$work/fresh.cube"
compare "dplot vs smearcube (bundled)    " "$nw/dplot.cube" "$work/smearcube.cube"
