// cube_stages: the stages of a smearcube run timed one after the other on one molden
// file, for the cost law of each (how it grows with the basis size N and the grid points
// P): read, basis, overlap, orthonormality, overlap root, populations, and the grid with
// cube written to a temporary file that is removed at the end.
//
//   cube_stages FILE [--spacing H] [--margin M] [-j N] [--no-grid]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "model/basis.h"
#include "output/cube_file.h"
#include "grid/grid.h"
#include "formats/molden/molden_reader.h"
#include "analysis/populations.h"

using namespace smear::cube;

namespace {

double since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double s = std::chrono::duration<double>(now - t).count();
  t = now;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: cube_stages FILE [--spacing H] [--margin M] [-j N] [--no-grid]\n", stderr);
    return 2;
  }
  const std::string file = argv[1];
  double spacing = 0.2, margin = 6.0;
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  bool grid = true;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-grid") grid = false;
    else if (i + 1 < argc && a == "--spacing") spacing = std::atof(argv[++i]);
    else if (i + 1 < argc && a == "--margin") margin = std::atof(argv[++i]);
    else if (i + 1 < argc && a == "-j") threads = std::atoi(argv[++i]);
    else return 2;
  }
  auto t = std::chrono::steady_clock::now();
  const Wavefunction m = read_molden(file).model;
  const double t_read = since(t);
  const Basis basis(m);
  const double t_basis = since(t);
  const Matrix s = basis.overlap();
  const double t_overlap = since(t);
  const double ortho = max_orthonormality_error(m, s);
  const double t_ortho = since(t);
  const Matrix root = symmetric_root(s);
  const double t_root = since(t);
  const FunctionPopulations p = orbital_populations(m, Channel::both, s, root);
  const double t_pop = since(t);
  std::size_t weighted = 0;
  for (const Orbital& o : m.orbitals) weighted += o.occupation != 0.0;
  std::printf("file %s: N = %zu functions, %zu orbitals, %zu with an occupation, %d threads\n", file.c_str(), basis.size(),
              m.orbitals.size(), weighted, threads);
  std::printf("read           %8.3f s\n", t_read);
  std::printf("basis          %8.3f s\n", t_basis);
  std::printf("overlap        %8.3f s\n", t_overlap);
  std::printf("orthonormality %8.3f s (%.2e)\n", t_ortho, ortho);
  std::printf("overlap root   %8.3f s\n", t_root);
  std::printf("populations    %8.3f s (%.6f)\n", t_pop, p.mulliken.empty() ? 0.0 : p.mulliken[0]);
  if (!grid) return 0;
  const Grid g = default_grid(m, spacing, margin);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  since(t);
  const char* tmp = std::getenv("TMPDIR");
  const std::string out = std::string(tmp ? tmp : "/tmp") + "/cube_stages." + std::to_string(::getpid()) + ".cube";
  double integral = 0.0;
  {
    CubeWriter cube(out, "cube_stages", "", m, g);
    integral = compute_density(basis, orbitals, g, threads, cube);
    cube.commit();
  }
  const double t_grid = since(t);
  std::remove(out.c_str());
  std::printf("grid           %8.3f s (%zu x %zu x %zu = %zu points, %zu orbitals, integral %.6f)\n", t_grid, g.counts[0],
              g.counts[1], g.counts[2], g.points(), orbitals.weights.size(), integral);
  return 0;
}
