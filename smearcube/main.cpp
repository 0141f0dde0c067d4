// smearcube: the density of a molden file's occupations as a Gaussian cube file, with
// orbital sums, orthonormality and per-atom populations.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "basis.h"
#include "cube_file.h"
#include "grid.h"
#include "molden_reader.h"
#include "options.h"
#include "populations.h"
#include "report.h"

using namespace smear::cube;

namespace {

constexpr const char* version = "smearcube 0.1.0";
constexpr double orthonormality_warning = 1e-4;

const char* kind_name(DensityKind k) {
  switch (k) {
    case DensityKind::total: return "total";
    case DensityKind::alpha: return "alpha";
    case DensityKind::beta: return "beta";
    case DensityKind::spin: return "spin";
  }
  return "total";
}

// A grid the run can go through: finite, with at most 10^10 points.
Grid checked(const Grid& g) {
  constexpr double max_points = 1e10;
  double points = 1.0;
  bool finite = true;
  for (int d = 0; d < 3; ++d) {
    points *= static_cast<double>(g.counts[d]);
    finite = finite && std::isfinite(g.origin[d]);
    for (double v : g.axes[d]) finite = finite && std::isfinite(v);
  }
  if (!finite || points > max_points || points < 1) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "the grid of %.3g points is not one to compute (at most 1e10; choose --spacing, "
                  "--margin or an explicit grid)", points);
    fail("", 0, buf);
  }
  return g;
}

Grid choose_grid(const Options& o, const Molden& m) {
  if (!o.like.empty()) return checked(read_cube_grid(o.like));
  if (o.origin) {
    Grid g;
    g.origin = *o.origin;
    g.counts = *o.counts;
    for (int d = 0; d < 3; ++d) {
      g.axes[d] = Vec3{0.0, 0.0, 0.0};
      g.axes[d][d] = *o.step;
    }
    return checked(g);
  }
  return checked(default_grid(m, o.spacing, o.margin));
}

void progress(std::size_t done, std::size_t total) {
  const int width = 40;
  const int filled = static_cast<int>(width * done / total);
  std::fprintf(stderr, "\r[%.*s%*s] %3zu%%", filled, "########################################", width - filled, "",
               100 * done / total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The orthonormality figure and the population tables, as they are printed.
struct Analysis {
  double orthonormality = 0.0;
  std::string text;
};

Analysis analyse(const Molden& m, const Basis& basis) {
  Analysis a;
  const Matrix s = basis.overlap();
  a.orthonormality = orthonormality_error(m, s, Spin::alpha);
  if (m.has_beta()) a.orthonormality = std::max(a.orthonormality, orthonormality_error(m, s, Spin::beta));
  char line[160];
  std::snprintf(line, sizeof line, "orthonormality: max |C^T S C - 1| = %.2e\n", a.orthonormality);
  a.text = line;
  const Matrix root = symmetric_root(s);
  a.text += "populations of the total density:\n" +
            population_table(m, basis, populations(density_matrix(m, Channel::both), s, root));
  if (m.has_beta()) {
    for (Channel c : {Channel::alpha, Channel::beta}) {
      a.text += std::string("populations of the ") + (c == Channel::alpha ? "alpha" : "beta") + " density:\n" +
                population_table(m, basis, populations(density_matrix(m, c), s, root));
    }
  }
  return a;
}

int run(const Options& o) {
  const auto start = std::chrono::steady_clock::now();
  const Molden m = read_molden(o.input);
  const Basis basis(m);
  std::printf("file          : %s\n", o.input.c_str());
  std::printf("basis         : %s\n", basis_summary(m, basis).c_str());
  std::printf("orbitals      : %s\n", orbital_summary(m).c_str());
  std::fflush(stdout);
  std::fputs(occupation_warnings(m).c_str(), stderr);

  // The overlap and the populations are worked out while the grid is computed.
  std::future<Analysis> analysis = std::async(std::launch::async, analyse, std::cref(m), std::cref(basis));
  std::string grid_report;
  if (o.write_cube) {
    const Grid grid = choose_grid(o, m);
    const DensityOrbitals orbitals = density_orbitals(m, o.density);
    double orbital_sum = 0.0;
    for (double w : orbitals.weights) orbital_sum += w;
    const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CubeWriter cube(o.output, std::string("smearcube ") + kind_name(o.density) + " density of " + o.input,
                    "written by " + std::string(version), m, grid);
    if (::isatty(STDERR_FILENO)) cube.on_slab = [&](std::size_t i) { progress(i + 1, grid.counts[0]); };
    const double integral = compute_density(basis, orbitals, grid, threads, cube);
    cube.commit();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "grid          : %zu x %zu x %zu = %zu points, volume element %.6f bohr^3\n"
                  "density       : %s, written to %s (%d threads)\n"
                  "grid integral : %.6f (orbital sum %.6f)\n",
                  grid.counts[0], grid.counts[1], grid.counts[2], grid.points(), grid.volume_element(),
                  kind_name(o.density), o.output.c_str(), threads, integral, orbital_sum);
    grid_report = buf;
  }
  const Analysis a = analysis.get();
  std::fputs(a.text.c_str(), stdout);
  if (a.orthonormality > orthonormality_warning) {
    std::fprintf(stderr,
                 "warning: the orbitals are not orthonormal under this basis (%.2e): the file's normalisation or "
                 "function order is not the one assumed\n",
                 a.orthonormality);
  }
  std::fputs(grid_report.c_str(), stdout);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("time          : %.2f s\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse_options(argc, argv);
    if (o.help) {
      std::fputs(usage_text(), stdout);
      return 0;
    }
    if (o.version) {
      std::puts(version);
      return 0;
    }
    return run(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "smearcube: %s\n%s", e.what(), usage_text());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
