#include "analysis/becke.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>

#include "numeric/thread_budget.h"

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

// A cell function below this is taken as 0: its share of any point is then below 1e-14
// of the point's own atom's.
constexpr double negligible_cell = 1e-14;

// One radial shell of one atom's grid: the unit of work a thread takes.
struct Batch {
  std::size_t atom = 0;
  double radius = 0.0, weight = 0.0;  // the radial point and its weight (r^2 dr included)
  const Sphere* sphere = nullptr;
};

// The functions of shell s at the points (x, y, z triples) into rows [row, row + size)
// of `out`, which holds zeros: only at the points within the shell's reach, and of its
// primitives only those above exp(-46) (1e-20) there.
void evaluate_screened(const Basis& basis, std::size_t s, double reach, const std::vector<double>& xyz, Matrix& out,
                       Eigen::Index row) {
  const Vec3& c = basis.shell_center(s);
  const double reach2 = reach * reach;
  const int l = basis.shell_l(s);
  const auto& components = cartesian_components(l);
  const std::vector<double>& exponents = basis.shell_exponents(s);
  const std::vector<double>& weights = basis.shell_weights(s);
  const Matrix& transform = basis.shell_transform(s);
  std::vector<double> cart(components.size());
  for (std::size_t p = 0; p < xyz.size() / 3; ++p) {
    const double dx = xyz[3 * p] - c[0], dy = xyz[3 * p + 1] - c[1], dz = xyz[3 * p + 2] - c[2];
    const double r2 = dx * dx + dy * dy + dz * dz;
    if (r2 > reach2) continue;
    double radial = 0.0;
    for (std::size_t k = 0; k < exponents.size(); ++k)
      if (exponents[k] * r2 < 46.0) radial += weights[k] * std::exp(-exponents[k] * r2);
    double px[8] = {1.0}, py[8] = {1.0}, pz[8] = {1.0};
    for (int k = 1; k <= l; ++k) {
      px[k] = px[k - 1] * dx;
      py[k] = py[k - 1] * dy;
      pz[k] = pz[k - 1] * dz;
    }
    for (std::size_t k = 0; k < components.size(); ++k)
      cart[k] = radial * px[components[k][0]] * py[components[k][1]] * pz[components[k][2]];
    for (Eigen::Index f = 0; f < transform.rows(); ++f) {
      double v = 0.0;
      for (std::size_t k = 0; k < components.size(); ++k) v += transform(f, static_cast<Eigen::Index>(k)) * cart[k];
      out(row + f, static_cast<Eigen::Index>(p)) = v;
    }
  }
}

}  // namespace

double bragg_slater_radius(int z) {
  if (z == 1) return 0.35;
  if (z <= 0 || z >= static_cast<int>(slater.size())) return z <= 0 ? slater[6] : 1.75;
  // An element Slater leaves out takes the radius of the element before it.
  for (int k = z; k > 0; --k)
    if (slater[static_cast<std::size_t>(k)] > 0) return slater[static_cast<std::size_t>(k)];
  return slater[6];
}

// The grid's size, chosen on the real files of the tests (xtb's valence-only tetracene,
// H2 stretched to 3 Angstrom and p-benzyne the hardest): the sum off the analytic one by at
// most 2.1e-6 there; by 1.7e-4 (tetracene) with 20 polar points outside, 5e-6 (H2) with 50
// radial points for hydrogen.
// Radial points: 70 for H and He, 20 more for each further row of the periodic table.
std::size_t radial_points(int z) {
  const int row = z <= 2 ? 0 : z <= 10 ? 1 : z <= 18 ? 2 : z <= 36 ? 3 : z <= 54 ? 4 : 5;
  return static_cast<std::size_t>(70 + 20 * row);
}

// Polar points of the angular grid at r (in units of the radial map's r_m): fewer near
// the nucleus, where the density is nearly spherical and the cells' boundaries far.
std::size_t polar_points(double r_over_rm) { return r_over_rm < 0.2 ? 6 : r_over_rm < 0.6 ? 10 : 32; }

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
  std::map<std::size_t, Sphere> spheres;  // by polar points; the batches point into it
  std::vector<Batch> batches;
  for (std::size_t a = 0; a < atoms; ++a) {
    const std::size_t radial = radial_points(m.atoms[a].Z);
    const double rm = m.atoms[a].Z == 1 ? radius[a] : 0.5 * radius[a];
    const double n = static_cast<double>(radial);
    for (std::size_t i = 1; i <= radial; ++i) {
      const double angle = static_cast<double>(i) * std::numbers::pi / (n + 1.0);
      const double x = std::cos(angle);
      const double r = rm * (1.0 + x) / (1.0 - x);
      const double dr = 2.0 * rm / ((1.0 - x) * (1.0 - x));
      // The Chebyshev weight sin^2 over the sqrt(1 - x^2) = sin it carries.
      const double w = std::numbers::pi / (n + 1.0) * std::sin(angle) * dr * r * r;
      const std::size_t polar = polar_points(r / rm);
      auto at = spheres.find(polar);
      if (at == spheres.end()) at = spheres.emplace(polar, product_sphere(polar)).first;
      batches.push_back({a, r, w, &at->second});
    }
  }

  // The atoms by distance from each atom.
  std::vector<std::vector<std::size_t>> nearest(atoms);
  for (std::size_t a = 0; a < atoms; ++a) {
    nearest[a].resize(atoms);
    for (std::size_t b = 0; b < atoms; ++b) nearest[a][b] = b;
    std::vector<double> d(atoms);
    for (std::size_t b = 0; b < atoms; ++b) {
      const Vec3& p = m.atoms[a].position;
      const Vec3& q = m.atoms[b].position;
      d[b] = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    }
    std::stable_sort(nearest[a].begin(), nearest[a].end(), [&](std::size_t b, std::size_t c) { return d[b] < d[c]; });
  }

  const std::size_t shells = basis.shell_count();
  // How far each shell's functions stay above 1e-12 (as the cube's grid takes them).
  std::vector<double> reach(shells, 0.0);
  for (std::size_t s = 0; s < shells; ++s) {
    const double factor = basis.shell_transform(s).cwiseAbs().maxCoeff();
    for (std::size_t k = 0; k < basis.shell_exponents(s).size(); ++k)
      reach[s] = std::max(reach[s], primitive_reach(std::abs(basis.shell_weights(s)[k]) * factor,
                                                    basis.shell_exponents(s)[k], basis.shell_l(s), 1e-12));
  }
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
  const auto work_on = [&](const Batch& batch, double* out, std::vector<double>& distance) {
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
      // Each cell's function P_B = prod_C s(nu_BC), its factors taken nearest atoms first
      // (by distance from the grid's atom), so that a far atom's product drops below
      // anything that counts after a few; the point's own atom first, and the point left
      // out when that one's cell does not reach it.
      const std::vector<std::size_t>& order = nearest[batch.atom];
      const auto cell_of = [&](std::size_t b) {
        double product = 1.0;
        for (std::size_t c : order) {
          if (c == b) continue;
          const double mu = (distance[b] - distance[c]) * inverse_distance[b * atoms + c];
          product *= step(mu + adjust[b * atoms + c] * (1.0 - mu * mu));
          if (product < negligible_cell) return 0.0;
        }
        return product;
      };
      const double own = cell_of(batch.atom);
      if (own == 0.0) continue;
      double total = own;
      for (std::size_t b : order)
        if (b != batch.atom) total += cell_of(b);
      const double w = batch.weight * sphere.weights[j] * own / total;
      xyz.insert(xyz.end(), p.begin(), p.end());
      weight.push_back(w);
    }
    const std::size_t points = weight.size();
    if (points == 0) return;
    // The functions of the shells that reach the sphere.
    std::vector<std::size_t> functions;
    std::vector<std::size_t> active;
    for (std::size_t s = 0; s < shells; ++s) {
      if (std::abs(shell_distance[s * atoms + batch.atom] - batch.radius) > reach[s]) continue;
      active.push_back(s);
      for (std::size_t f = 0; f < basis.shell_size(s); ++f) functions.push_back(basis.shell_first(s) + f);
    }
    if (functions.empty()) return;
    Matrix values = Matrix::Zero(static_cast<Eigen::Index>(functions.size()), static_cast<Eigen::Index>(points));
    std::size_t row = 0;
    for (std::size_t s : active) {
      evaluate_screened(basis, s, reach[s], xyz, values, static_cast<Eigen::Index>(row));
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

  // The batches shared out on threads of the run's budget.
  std::atomic<std::size_t> next{0};
  share(width_of(threads), [&] {
    std::vector<double> distance(atoms);
    for (std::size_t i; (i = next++) < batches.size();) work_on(batches[i], &integrals[i * densities.size()], distance);
  });

  for (std::size_t i = 0; i < batches.size(); ++i)
    for (std::size_t d = 0; d < densities.size(); ++d) result[d][batches[i].atom] += integrals[i * densities.size() + d];
  return result;
}

}  // namespace smear::cube
