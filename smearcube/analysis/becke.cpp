#include "analysis/becke.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace smear::cube {
namespace {

constexpr double bohr_per_angstrom = 1.0 / 0.52917721092;

// Slater's radii by atomic number (Angstrom), 0 where he gives none.
constexpr std::array<double, 97> slater = {
    0.00,                                                                    // (ghost)
    0.25, 0.00,                                                              // H He
    1.45, 1.05, 0.85, 0.70, 0.65, 0.60, 0.50, 0.00,                          // Li - Ne
    1.80, 1.50, 1.25, 1.10, 1.00, 1.00, 1.00, 0.00,                          // Na - Ar
    2.20, 1.80, 1.60, 1.40, 1.35, 1.40, 1.40, 1.40, 1.35, 1.35, 1.35, 1.35,  // K - Zn
    1.30, 1.25, 1.15, 1.15, 1.15, 0.00,                                      // Ga - Kr
    2.35, 2.00, 1.80, 1.55, 1.45, 1.45, 1.35, 1.30, 1.35, 1.40, 1.60, 1.55,  // Rb - Cd
    1.55, 1.45, 1.45, 1.40, 1.40, 0.00,                                      // In - Xe
    2.60, 2.15, 1.95, 1.85, 1.85, 1.85, 1.85, 1.85, 1.85, 1.80, 1.75, 1.75,  // Cs - Dy
    1.75, 1.75, 1.75, 1.75, 1.75, 1.55, 1.45, 1.35, 1.35, 1.30, 1.35, 1.35,  // Ho - Pt
    1.35, 1.50, 1.90, 1.80, 1.60, 1.90, 0.00, 0.00, 0.00, 2.15, 1.95, 1.80,  // Au - Th
    1.80, 1.75, 1.75, 1.75, 1.75, 0.00,                                      // Pa - Cm
};

// Becke's cell boundary: s(mu) = (1 - f(f(f(mu)))) / 2, f(x) = 3x/2 - x^3/2.
double step(double nu) {
  for (int k = 0; k < 3; ++k) nu = 1.5 * nu - 0.5 * nu * nu * nu;
  return 0.5 * (1.0 - nu);
}

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on P_n.
void gauss_legendre(std::size_t n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (std::size_t i = 0; i < (n + 1) / 2; ++i) {
    double z = std::cos(std::numbers::pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
    double derivative = 0.0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      double p0 = 1.0, p1 = 0.0;
      for (std::size_t k = 1; k <= n; ++k) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2.0 * static_cast<double>(k) - 1.0) * z * p1 - (static_cast<double>(k) - 1.0) * p2) / static_cast<double>(k);
      }
      derivative = static_cast<double>(n) * (z * p0 - p1) / (z * z - 1.0);
      const double dz = p0 / derivative;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[i] = -z;
    x[n - 1 - i] = z;
    w[i] = w[n - 1 - i] = 2.0 / ((1.0 - z * z) * derivative * derivative);
  }
}

// Unit vectors and weights (adding up to 4 pi) of the angular product grid with
// `polar` Gauss-Legendre points in cos(theta) and twice as many azimuths: exact for
// the spherical harmonics up to degree 2 polar - 1.
struct Sphere {
  std::vector<Vec3> directions;
  std::vector<double> weights;
};
Sphere product_sphere(std::size_t polar) {
  std::vector<double> x, w;
  gauss_legendre(polar, x, w);
  const std::size_t azimuths = 2 * polar;
  Sphere s;
  for (std::size_t i = 0; i < polar; ++i) {
    const double sin_theta = std::sqrt(std::max(0.0, 1.0 - x[i] * x[i]));
    for (std::size_t j = 0; j < azimuths; ++j) {
      const double phi = 2.0 * std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(azimuths);
      s.directions.push_back({sin_theta * std::cos(phi), sin_theta * std::sin(phi), x[i]});
      s.weights.push_back(w[i] * 2.0 * std::numbers::pi / static_cast<double>(azimuths));
    }
  }
  return s;
}

// One radial shell of one atom's grid: the unit of work a thread takes.
struct Batch {
  std::size_t atom = 0;
  double radius = 0.0, weight = 0.0;  // the radial point and its weight (r^2 dr included)
  const Sphere* sphere = nullptr;
};

}  // namespace

double bragg_slater_radius(int z) {
  if (z == 1) return 0.35;
  if (z <= 0 || z >= static_cast<int>(slater.size())) return z <= 0 ? slater[6] : 1.75;
  // An element Slater leaves out takes the radius of the element before it.
  for (int k = z; k > 0; --k)
    if (slater[static_cast<std::size_t>(k)] > 0) return slater[static_cast<std::size_t>(k)];
  return slater[6];
}

AtomGrid atom_grid_size(int z) {
  // More radial points for more shells of core electrons.
  const std::size_t radial = z <= 2 ? 70 : z <= 10 ? 90 : z <= 18 ? 110 : z <= 36 ? 130 : z <= 54 ? 150 : 170;
  return {radial, 2 * 20 * 20};
}

std::vector<std::vector<double>> becke_populations(const Wavefunction& m, const Basis& basis,
                                                   const std::vector<DensityOrbitals>& densities, int threads) {
  const std::size_t atoms = m.atoms.size();
  std::vector<std::vector<double>> result(densities.size(), std::vector<double>(atoms, 0.0));
  if (atoms == 0 || densities.empty()) return result;

  // Becke's size adjustment: a_AB from the ratio of the radii, within |a| <= 1/2.
  std::vector<double> radius(atoms), adjust(atoms * atoms, 0.0), inverse_distance(atoms * atoms, 0.0);
  for (std::size_t a = 0; a < atoms; ++a) radius[a] = bragg_slater_radius(m.atoms[a].Z) * bohr_per_angstrom;
  for (std::size_t a = 0; a < atoms; ++a)
    for (std::size_t b = 0; b < atoms; ++b) {
      if (a == b) continue;
      const Vec3& p = m.atoms[a].position;
      const Vec3& q = m.atoms[b].position;
      const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
      inverse_distance[a * atoms + b] = d > 0 ? 1.0 / d : 0.0;
      const double chi = radius[a] / radius[b], u = (chi - 1.0) / (chi + 1.0);
      adjust[a * atoms + b] = std::clamp(u / (u * u - 1.0), -0.5, 0.5);
    }

  // Becke's radial map r = r_m (1 + x) / (1 - x) with Gauss-Chebyshev points of the
  // second kind; r_m half the Bragg-Slater radius (hydrogen: all of it).
  std::vector<Sphere> spheres;
  spheres.reserve(atoms);  // the batches point into it
  std::vector<std::size_t> polar_of;
  std::vector<Batch> batches;
  for (std::size_t a = 0; a < atoms; ++a) {
    const AtomGrid size = atom_grid_size(m.atoms[a].Z);
    const auto polar = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(size.angular) / 2.0)));
    const std::size_t s = static_cast<std::size_t>(std::find(polar_of.begin(), polar_of.end(), polar) - polar_of.begin());
    if (s == polar_of.size()) {
      polar_of.push_back(polar);
      spheres.push_back(product_sphere(polar));
    }
    const double rm = m.atoms[a].Z == 1 ? radius[a] : 0.5 * radius[a];
    const double n = static_cast<double>(size.radial);
    for (std::size_t i = 1; i <= size.radial; ++i) {
      const double angle = static_cast<double>(i) * std::numbers::pi / (n + 1.0);
      const double x = std::cos(angle);
      const double r = rm * (1.0 + x) / (1.0 - x);
      const double dr = 2.0 * rm / ((1.0 - x) * (1.0 - x));
      // The Chebyshev weight sin^2 over the sqrt(1 - x^2) = sin it carries.
      const double w = std::numbers::pi / (n + 1.0) * std::sin(angle) * dr * r * r;
      batches.push_back({a, r, w, &spheres[s]});
    }
  }

  const std::size_t shells = basis.shell_count();
  std::vector<double> shell_distance(shells * atoms);
  for (std::size_t s = 0; s < shells; ++s)
    for (std::size_t a = 0; a < atoms; ++a) {
      const Vec3& c = basis.shell_center(s);
      const Vec3& p = m.atoms[a].position;
      shell_distance[s * atoms + a] =
          std::sqrt((c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1]) + (c[2] - p[2]) * (c[2] - p[2]));
    }

  // Each batch's integral of each density, summed in batch order at the end.
  std::vector<double> integrals(batches.size() * densities.size(), 0.0);
  const auto work_on = [&](const Batch& batch, double* out, std::vector<double>& distance, std::vector<double>& cell) {
    const Vec3& centre = m.atoms[batch.atom].position;
    const Sphere& sphere = *batch.sphere;
    std::vector<double> xyz, weight;
    for (std::size_t j = 0; j < sphere.directions.size(); ++j) {
      const Vec3 p{centre[0] + batch.radius * sphere.directions[j][0], centre[1] + batch.radius * sphere.directions[j][1],
                   centre[2] + batch.radius * sphere.directions[j][2]};
      for (std::size_t b = 0; b < atoms; ++b) {
        const Vec3& q = m.atoms[b].position;
        distance[b] = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
      }
      double total = 0.0;
      for (std::size_t b = 0; b < atoms; ++b) {
        double product = 1.0;
        for (std::size_t c = 0; c < atoms && product > 0.0; ++c) {
          if (c == b) continue;
          const double mu = (distance[b] - distance[c]) * inverse_distance[b * atoms + c];
          product *= step(mu + adjust[b * atoms + c] * (1.0 - mu * mu));
        }
        cell[b] = product;
        total += product;
      }
      const double w = total > 0 ? batch.weight * sphere.weights[j] * cell[batch.atom] / total : 0.0;
      if (w == 0.0) continue;
      xyz.insert(xyz.end(), p.begin(), p.end());
      weight.push_back(w);
    }
    const std::size_t points = weight.size();
    if (points == 0) return;
    // The functions of the shells that reach the sphere.
    std::vector<std::size_t> functions;
    std::vector<std::size_t> active;
    for (std::size_t s = 0; s < shells; ++s) {
      if (std::abs(shell_distance[s * atoms + batch.atom] - batch.radius) > basis.shell_reach(s)) continue;
      active.push_back(s);
      for (std::size_t f = 0; f < basis.shell_size(s); ++f) functions.push_back(basis.shell_first(s) + f);
    }
    if (functions.empty()) return;
    Matrix values(static_cast<Eigen::Index>(functions.size()), static_cast<Eigen::Index>(points));
    std::size_t row = 0;
    for (std::size_t s : active) {
      basis.evaluate_shell(s, xyz.data(), points, values, row);
      row += basis.shell_size(s);
    }
    const Eigen::Map<const Eigen::VectorXd> wv(weight.data(), static_cast<Eigen::Index>(points));
    for (std::size_t d = 0; d < densities.size(); ++d) {
      const DensityOrbitals& density = densities[d];
      if (density.weights.empty()) continue;
      Matrix c(static_cast<Eigen::Index>(functions.size()), density.coefficients.cols());
      for (std::size_t f = 0; f < functions.size(); ++f)
        c.row(static_cast<Eigen::Index>(f)) = density.coefficients.row(static_cast<Eigen::Index>(functions[f]));
      const Matrix orbitals = c.transpose() * values;  // orbitals x points
      const Eigen::Map<const Eigen::VectorXd> ow(density.weights.data(), static_cast<Eigen::Index>(density.weights.size()));
      const Eigen::VectorXd rho = orbitals.array().square().matrix().transpose() * ow;
      out[d] = rho.dot(wv);
    }
  };

  const int available = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(available), batches.size()));
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    std::vector<double> distance(atoms), cell(atoms);
    for (std::size_t i; (i = next++) < batches.size();) work_on(batches[i], &integrals[i * densities.size()], distance, cell);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < count; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();

  for (std::size_t i = 0; i < batches.size(); ++i)
    for (std::size_t d = 0; d < densities.size(); ++d) result[d][batches[i].atom] += integrals[i * densities.size() + d];
  return result;
}

}  // namespace smear::cube
