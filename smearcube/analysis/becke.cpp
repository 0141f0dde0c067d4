#include "analysis/becke.h"
#include "analysis/distances.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <cstdint>
#include <utility>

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

// The atoms binned in cubes, for the atoms within a distance of a box.
class AtomCells {
 public:
  AtomCells(const Wavefunction& m, double side) : m_(m), side_(side) {
    for (std::size_t a = 0; a < m.atoms.size(); ++a)
      for (int k = 0; k < 3; ++k) {
        low_[k] = a == 0 ? m.atoms[a].position[k] : std::min(low_[k], m.atoms[a].position[k]);
        high_[k] = a == 0 ? m.atoms[a].position[k] : std::max(high_[k], m.atoms[a].position[k]);
      }
    // No more cubes than a few per atom, however far apart the atoms lie.
    const auto count = [&](int k) { return static_cast<long>(std::min((high_[k] - low_[k]) / side_, 1e6)) + 1; };
    while (static_cast<double>(count(0)) * static_cast<double>(count(1)) * static_cast<double>(count(2)) >
           8.0 * static_cast<double>(m.atoms.size()) + 8.0)
      side_ *= 2.0;
    for (int k = 0; k < 3; ++k) count_[k] = count(k);
    cells_.resize(static_cast<std::size_t>(count_[0] * count_[1] * count_[2]));
    for (std::size_t a = 0; a < m.atoms.size(); ++a) cells_[cell_of(m.atoms[a].position)].push_back(a);
  }

  // The atoms within `radius` of the box [low, high], in an order fixed by the box.
  void near_box(const Vec3& low, const Vec3& high, double radius, std::vector<std::size_t>& out) const {
    out.clear();
    long from[3], to[3];
    for (int k = 0; k < 3; ++k) {
      from[k] = std::clamp(index(low[k] - radius, k), 0L, count_[k] - 1);
      to[k] = std::clamp(index(high[k] + radius, k), 0L, count_[k] - 1);
      if (high[k] + radius < low_[k] || low[k] - radius > high_[k]) return;
    }
    for (long i = from[0]; i <= to[0]; ++i)
      for (long j = from[1]; j <= to[1]; ++j)
        for (long k = from[2]; k <= to[2]; ++k)
          for (std::size_t a : cells_[static_cast<std::size_t>((i * count_[1] + j) * count_[2] + k)])
            if (box_distance(m_.atoms[a].position, low, high) <= radius) out.push_back(a);
  }

 private:
  long index(double v, int k) const {
    return static_cast<long>(std::clamp(std::floor((v - low_[k]) / side_), -1.0, static_cast<double>(count_[k])));
  }
  std::size_t cell_of(const Vec3& p) const {
    long i[3];
    for (int k = 0; k < 3; ++k) i[k] = std::clamp(index(p[k], k), 0L, count_[k] - 1);
    return static_cast<std::size_t>((i[0] * count_[1] + i[1]) * count_[2] + i[2]);
  }
  const Wavefunction& m_;
  double side_;
  Vec3 low_{}, high_{};
  long count_[3] = {1, 1, 1};
  std::vector<std::vector<std::size_t>> cells_;
};

// A thread's working space, kept from one batch to the next.
struct Scratch {
  std::vector<double> xyz, weight, distance;
  std::vector<double> to_all, factor, all_xyz, all_weight;
  std::vector<std::size_t> all_active;
  std::vector<char> shell_used;
  std::vector<double> is_near;  // 1 for the atoms near the arc at hand, else 0
  std::vector<std::size_t> active, found, near, functions, others;
  std::vector<std::pair<double, std::size_t>> ranked;
};


// Unit vectors and weights (adding up to 4 pi) of the angular product grid with
// `polar` Gauss-Legendre points in cos(theta) and twice as many azimuths: exact for
// the spherical harmonics up to degree 2 polar - 1.
struct Sphere {
  std::vector<Vec3> directions;
  std::vector<double> weights;
  std::size_t arc = 1;  // points of one ring taken together (an eighth of it)
};
Sphere product_sphere(std::size_t polar) {
  std::vector<double> x, w;
  gauss_legendre(polar, x, w);
  const std::size_t azimuths = 2 * polar;
  Sphere s;
  s.arc = std::max<std::size_t>(1, azimuths / 8);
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

namespace {

// Becke's radial map r = r_m (1 + x) / (1 - x) with Gauss-Chebyshev points of the
// second kind; r_m half the Bragg-Slater radius (hydrogen: all of it). The spheres are
// made once per number of polar points, in `spheres`, which the batches point into.
std::vector<Batch> radial_batches(const Wavefunction& m, const std::vector<double>& radius,
                                  std::map<std::size_t, Sphere>& spheres);

// The partition's fixed data and each step of a batch's integrals. A batch's sphere is
// taken in arcs of one ring of the angular grid: the points of an arc share the shells
// that reach them and the atoms near them (ranked by distance); each point's weight is
// its own atom's cell function over the sum of all cells, and the densities are then
// evaluated at the kept points of the whole sphere in one product.
class Partition {
 public:
  Partition(const Wavefunction& m, const Basis& basis, const std::vector<double>& radius);
  // With `kept`, the sphere's kept points, their weights and the densities there go into it.
  void integrate(const Batch& batch, const std::vector<DensityOrbitals>& densities, double* out, Scratch& scratch,
                 GridShell* kept = nullptr) const;
  void prepare(Scratch& scratch) const;

 private:
  // Where the arc at hand stands: its points, the atoms near it and their distances to
  // the point at hand.
  struct Arc {
    const Batch* batch = nullptr;
    std::size_t first = 0, last = 0;
    Vec3 low{}, high{};
    double near_radius = 0.0;
    std::size_t own_index = 0;  // the batch's atom among the near ones
    bool all_near = false;
  };
  void distances_to_all(const Vec3& p, std::vector<double>& to) const;
  void arc_points(const Batch& batch, std::size_t first, std::size_t last, Arc& arc, Scratch& scratch) const;
  bool arc_shells(const Arc& arc, Scratch& scratch) const;
  void rank_near_atoms(Arc& arc, Scratch& scratch) const;
  double far_cells(const Vec3& p, const std::vector<std::size_t>& others, Scratch& scratch) const;
  double cell_of(const Arc& arc, std::size_t ib, const Vec3& p, bool& far_known, Scratch& scratch) const;
  double far_bound(const Arc& arc, const Scratch& scratch) const;
  std::size_t weigh_points(const Arc& arc, Scratch& scratch) const;
  void take_arc(std::size_t kept, Scratch& scratch) const;
  void sphere_integrals(const std::vector<DensityOrbitals>& densities, double* out, Scratch& scratch,
                        GridShell* kept) const;

  const Wavefunction& m_;
  const Basis& basis_;
  const std::size_t atoms_;
  std::vector<double> adjust_, inverse_distance_;  // atoms x atoms
  double largest_adjust_ = 0.0;
  std::vector<double> reach_;  // per shell: how far its functions stay above 1e-12
  std::vector<std::vector<std::size_t>> shells_of_;
  double longest_reach_ = 0.0;
  std::optional<AtomCells> cells_;
  std::vector<double> xs_, ys_, zs_;  // the atoms' coordinates apart, for the vector unit
};

std::vector<Batch> radial_batches(const Wavefunction& m, const std::vector<double>& radius,
                                  std::map<std::size_t, Sphere>& spheres) {
  std::vector<Batch> batches;
  for (std::size_t a = 0; a < m.atoms.size(); ++a) {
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
  return batches;
}

Partition::Partition(const Wavefunction& m, const Basis& basis, const std::vector<double>& radius)
    : m_(m), basis_(basis), atoms_(m.atoms.size()), adjust_(atoms_ * atoms_, 0.0), inverse_distance_(atoms_ * atoms_, 0.0) {
  // Becke's size adjustment: a_AB from the ratio of the radii, within |a| <= 1/2.
  for (std::size_t a = 0; a < atoms_; ++a)
    for (std::size_t b = 0; b < atoms_; ++b) {
      if (a == b) continue;
      const Vec3& p = m.atoms[a].position;
      const Vec3& q = m.atoms[b].position;
      const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
      inverse_distance_[a * atoms_ + b] = d > 0 ? 1.0 / d : 0.0;
      const double chi = radius[a] / radius[b], u = (chi - 1.0) / (chi + 1.0);
      adjust_[a * atoms_ + b] = std::clamp(u / (u * u - 1.0), -0.5, 0.5);
    }
  for (double a : adjust_) largest_adjust_ = std::max(largest_adjust_, std::abs(a));

  // How far each shell's functions stay above 1e-12 (as the cube's grid takes them).
  const std::size_t shells = basis.shell_count();
  reach_.assign(shells, 0.0);
  shells_of_.resize(atoms_);
  for (std::size_t s = 0; s < shells; ++s) {
    const double factor = basis.shell_transform(s).cwiseAbs().maxCoeff();
    for (std::size_t k = 0; k < basis.shell_exponents(s).size(); ++k)
      reach_[s] = std::max(reach_[s], primitive_reach(std::abs(basis.shell_weights(s)[k]) * factor,
                                                      basis.shell_exponents(s)[k], basis.shell_l(s), 1e-12));
    shells_of_[basis.shell_atom(s)].push_back(s);
    longest_reach_ = std::max(longest_reach_, reach_[s]);
  }

  cells_.emplace(m, std::max(4.0, longest_reach_ / 2.0));
  xs_.resize(atoms_), ys_.resize(atoms_), zs_.resize(atoms_);
  for (std::size_t c = 0; c < atoms_; ++c) {
    xs_[c] = m.atoms[c].position[0];
    ys_[c] = m.atoms[c].position[1];
    zs_[c] = m.atoms[c].position[2];
  }
}

void Partition::prepare(Scratch& scratch) const {
  scratch.is_near.assign(atoms_, 0.0);
  scratch.factor.assign(atoms_, 1.0);
  scratch.shell_used.assign(basis_.shell_count(), 0);
}

void Partition::distances_to_all(const Vec3& p, std::vector<double>& to) const {
  to.resize(atoms_);
  for (std::size_t c = 0; c < atoms_; ++c) {
    const double dx = p[0] - xs_[c], dy = p[1] - ys_[c], dz = p[2] - zs_[c];
    to[c] = std::sqrt(dx * dx + dy * dy + dz * dz);
  }
}

// The points [first, last) of the batch's sphere into scratch.xyz, and their box.
void Partition::arc_points(const Batch& batch, std::size_t first, std::size_t last, Arc& arc, Scratch& scratch) const {
  const Vec3& centre = m_.atoms[batch.atom].position;
  const Sphere& sphere = *batch.sphere;
  arc.batch = &batch;
  arc.first = first;
  arc.last = last;
  std::vector<double>& xyz = scratch.xyz;
  xyz.clear();
  arc.low = centre;
  arc.high = centre;
  for (std::size_t j = first; j < last; ++j)
    for (int k = 0; k < 3; ++k) {
      const double v = centre[k] + batch.radius * sphere.directions[j][k];
      xyz.push_back(v);
      arc.low[k] = j == first ? v : std::min(arc.low[k], v);
      arc.high[k] = j == first ? v : std::max(arc.high[k], v);
    }
}

// The shells that reach the arc, in scratch.active; false for none, when its points hold
// no density to share out.
bool Partition::arc_shells(const Arc& arc, Scratch& scratch) const {
  std::vector<std::size_t>& active = scratch.active;
  active.clear();
  cells_->near_box(arc.low, arc.high, longest_reach_, scratch.found);
  for (std::size_t a : scratch.found)
    for (std::size_t s : shells_of_[a])
      if (box_distance(basis_.shell_center(s), arc.low, arc.high) <= reach_[s]) active.push_back(s);
  if (active.empty()) return false;
  std::sort(active.begin(), active.end());
  return true;
}

// The atoms near the arc, nearest its middle first, in scratch.near (marked in
// scratch.is_near): a far cell's product then drops below anything that counts after a
// few factors. Near enough that the cells of the atoms beyond are below that at almost
// every point (checked at each point).
void Partition::rank_near_atoms(Arc& arc, Scratch& scratch) const {
  const Batch& batch = *arc.batch;
  const Vec3 middle{(arc.low[0] + arc.high[0]) / 2, (arc.low[1] + arc.high[1]) / 2, (arc.low[2] + arc.high[2]) / 2};
  arc.near_radius = 3.0 * batch.radius + 12.0;
  std::vector<std::size_t>& near = scratch.near;
  cells_->near_box(arc.low, arc.high, arc.near_radius, near);
  if (std::find(near.begin(), near.end(), batch.atom) == near.end()) near.push_back(batch.atom);
  std::vector<std::pair<double, std::size_t>>& ranked = scratch.ranked;
  ranked.clear();
  for (std::size_t b : near) ranked.push_back({distance(middle, m_.atoms[b].position), b});
  std::sort(ranked.begin(), ranked.end());
  near.clear();
  for (const auto& r : ranked) near.push_back(r.second);
  arc.own_index = 0;
  while (near[arc.own_index] != batch.atom) ++arc.own_index;
  arc.all_near = near.size() == atoms_;
  for (std::size_t b : near) scratch.is_near[b] = 1.0;
}

// The cells of the far atoms at p, each over every atom (nearest the arc first).
double Partition::far_cells(const Vec3& p, const std::vector<std::size_t>& others, Scratch& scratch) const {
  std::vector<double>& to_all = scratch.to_all;
  distances_to_all(p, to_all);
  double sum = 0.0;
  for (std::size_t b : others) {
    double product = 1.0;
    const auto factor = [&](std::size_t c) {
      const double mu = (to_all[b] - to_all[c]) * inverse_distance_[b * atoms_ + c];
      product *= step(mu + adjust_[b * atoms_ + c] * (1.0 - mu * mu));
    };
    for (std::size_t c : scratch.near) {
      factor(c);
      if (product < negligible_cell) break;
    }
    for (std::size_t c : others) {
      if (product < negligible_cell) break;
      if (c != b) factor(c);
    }
    if (product >= negligible_cell) sum += product;
  }
  return sum;
}

// Near atom ib's cell function P_B = prod_C s(nu_BC) at p (scratch.distance: the near
// atoms' distances to p): the near atoms' factors first, which leave most cells below
// anything that counts; a cell still standing then takes the factors of every other atom
// too, however far (they stay below 1 by (r_B / R_BC)^8, which adds up to 1e-8 of a
// population from atoms 20 bohr away). `far_known`: scratch.to_all holds p's distances.
double Partition::cell_of(const Arc& arc, std::size_t ib, const Vec3& p, bool& far_known, Scratch& scratch) const {
  const std::vector<std::size_t>& near = scratch.near;
  const std::vector<double>& to_near = scratch.distance;
  std::vector<double>& to_all = scratch.to_all;
  const std::size_t b = near[ib];
  const double rb = to_near[ib];
  double product = 1.0;
  for (std::size_t ic = 0; ic < near.size(); ++ic) {
    if (ic == ib) continue;
    const std::size_t c = near[ic];
    const double mu = (rb - to_near[ic]) * inverse_distance_[b * atoms_ + c];
    product *= step(mu + adjust_[b * atoms_ + c] * (1.0 - mu * mu));
    if (product < negligible_cell) return 0.0;
  }
  if (arc.all_near) return product;
  if (!far_known) {
    distances_to_all(p, to_all);
    far_known = true;
  }
  // The factors first (a loop the vector unit takes), then their product in four
  // running products.
  const double* inverse = &inverse_distance_[b * atoms_];
  const double* a = &adjust_[b * atoms_];
  const double* skip = scratch.is_near.data();
  double* factor = scratch.factor.data();
  for (std::size_t c = 0; c < atoms_; ++c) {
    const double mu = (rb - to_all[c]) * inverse[c];
    const double f = step(mu + a[c] * (1.0 - mu * mu));
    factor[c] = skip[c] != 0.0 ? 1.0 : f;
  }
  double far[4] = {1.0, 1.0, 1.0, 1.0};
  std::size_t c = 0;
  for (; c + 4 <= atoms_; c += 4)
    for (std::size_t k = 0; k < 4; ++k) far[k] *= factor[c + k];
  for (; c < atoms_; ++c) far[0] *= factor[c];
  return product * ((far[0] * far[1]) * (far[2] * far[3]));
}

// The atoms beyond the near ones, each at least near_radius from the point, have cells
// below the product of the near atoms' factors at that distance.
double Partition::far_bound(const Arc& arc, const Scratch& scratch) const {
  const std::vector<double>& to_near = scratch.distance;
  double bound = 1.0;
  for (std::size_t ic = 0; ic < scratch.near.size() && bound >= negligible_cell; ++ic) {
    const double rc = to_near[ic];
    if (rc >= arc.near_radius) continue;
    const double mu = (arc.near_radius - rc) / (arc.near_radius + rc);
    bound *= step(mu - largest_adjust_ * (1.0 - mu * mu));
  }
  return bound;
}

// Each point's weight in its own atom's cell, into scratch.weight; the points of no
// weight left out of scratch.xyz. Returns the points kept.
std::size_t Partition::weigh_points(const Arc& arc, Scratch& scratch) const {
  const Batch& batch = *arc.batch;
  const std::vector<std::size_t>& near = scratch.near;
  std::vector<double>& xyz = scratch.xyz;
  std::vector<double>& weight = scratch.weight;
  std::vector<double>& to_near = scratch.distance;
  weight.clear();
  std::size_t kept = 0;
  for (std::size_t j = arc.first; j < arc.last; ++j) {
    const Vec3 p{xyz[3 * (j - arc.first)], xyz[3 * (j - arc.first) + 1], xyz[3 * (j - arc.first) + 2]};
    to_near.resize(near.size());
    for (std::size_t i = 0; i < near.size(); ++i) to_near[i] = distance(p, m_.atoms[near[i]].position);
    bool far_known = false;
    const double own = cell_of(arc, arc.own_index, p, far_known, scratch);
    if (own == 0.0) continue;
    double total = own;
    for (std::size_t ib = 0; ib < near.size(); ++ib)
      if (ib != arc.own_index) total += cell_of(arc, ib, p, far_known, scratch);
    // When the far atoms' bound could count, the point takes every atom's cell.
    if (!arc.all_near && far_bound(arc, scratch) >= negligible_cell) {
      std::vector<std::size_t>& others = scratch.others;
      others.clear();
      for (std::size_t c = 0; c < atoms_; ++c)
        if (scratch.is_near[c] == 0.0) others.push_back(c);
      total += far_cells(p, others, scratch);
    }
    weight.push_back(batch.weight * batch.sphere->weights[j] * own / total);
    for (int k = 0; k < 3; ++k) xyz[3 * kept + k] = p[k];
    ++kept;
  }
  return kept;
}

// The arc's kept points, weights and shells added to the sphere's.
void Partition::take_arc(std::size_t kept, Scratch& scratch) const {
  scratch.all_xyz.insert(scratch.all_xyz.end(), scratch.xyz.begin(), scratch.xyz.begin() + static_cast<std::ptrdiff_t>(3 * kept));
  scratch.all_weight.insert(scratch.all_weight.end(), scratch.weight.begin(), scratch.weight.end());
  for (std::size_t s : scratch.active)
    if (!scratch.shell_used[s]) scratch.shell_used[s] = 1, scratch.all_active.push_back(s);
}

// The densities at the sphere's points, in one product: the shells that reach any arc.
void Partition::sphere_integrals(const std::vector<DensityOrbitals>& densities, double* out, Scratch& scratch,
                                 GridShell* kept) const {
  const std::size_t points = scratch.all_weight.size();
  if (kept) {
    kept->xyz = scratch.all_xyz;
    kept->weight = scratch.all_weight;
    kept->values.assign(points * densities.size(), 0.0);
  }
  std::vector<std::size_t>& active = scratch.all_active;
  for (std::size_t s : active) scratch.shell_used[s] = 0;
  if (points == 0) return;
  std::sort(active.begin(), active.end());
  std::vector<std::size_t>& functions = scratch.functions;
  functions.clear();
  for (std::size_t s : active)
    for (std::size_t f = 0; f < basis_.shell_size(s); ++f) functions.push_back(basis_.shell_first(s) + f);
  Matrix values = Matrix::Zero(static_cast<Eigen::Index>(functions.size()), static_cast<Eigen::Index>(points));
  std::size_t row = 0;
  for (std::size_t s : active) {
    evaluate_screened(basis_, s, reach_[s], scratch.all_xyz, values, static_cast<Eigen::Index>(row));
    row += basis_.shell_size(s);
  }
  const Eigen::Map<const Eigen::VectorXd> wv(scratch.all_weight.data(), static_cast<Eigen::Index>(points));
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
    if (kept)
      for (std::size_t p = 0; p < points; ++p) kept->values[p * densities.size() + d] = rho[static_cast<Eigen::Index>(p)];
  }
}

// One batch's integral of each density into out.
void Partition::integrate(const Batch& batch, const std::vector<DensityOrbitals>& densities, double* out,
                          Scratch& scratch, GridShell* kept) const {
  const Sphere& sphere = *batch.sphere;
  scratch.all_xyz.clear();
  scratch.all_weight.clear();
  scratch.all_active.clear();
  for (std::size_t first = 0; first < sphere.directions.size(); first += sphere.arc) {
    Arc arc;
    arc_points(batch, first, std::min(sphere.directions.size(), first + sphere.arc), arc, scratch);
    if (!arc_shells(arc, scratch)) continue;
    rank_near_atoms(arc, scratch);
    const std::size_t kept = weigh_points(arc, scratch);
    for (std::size_t b : scratch.near) scratch.is_near[b] = 0.0;
    if (kept > 0) take_arc(kept, scratch);
  }
  if (kept) {
    kept->atom = batch.atom;
    kept->radius = batch.radius;
  }
  sphere_integrals(densities, out, scratch, kept);
}

// The radial shells of every atom's grid and the partition that weighs their points.
struct AtomGridPlan {
  AtomGridPlan(const Wavefunction& m, const Basis& basis)
      : radius(radii(m)), batches(radial_batches(m, radius, spheres)), partition(m, basis, radius) {}
  static std::vector<double> radii(const Wavefunction& m) {
    std::vector<double> r(m.atoms.size());
    for (std::size_t a = 0; a < r.size(); ++a) r[a] = bragg_slater_radius(m.atoms[a].Z) * bohr_per_angstrom;
    return r;
  }
  std::vector<double> radius;
  std::map<std::size_t, Sphere> spheres;  // the batches point into it
  std::vector<Batch> batches;
  Partition partition;
};

}  // namespace

std::vector<std::vector<double>> becke_populations(const Wavefunction& m, const Basis& basis,
                                                   const std::vector<DensityOrbitals>& densities, int threads) {
  const std::size_t atoms = m.atoms.size();
  std::vector<std::vector<double>> result(densities.size(), std::vector<double>(atoms, 0.0));
  if (atoms == 0 || densities.empty()) return result;
  const AtomGridPlan plan(m, basis);
  const std::vector<Batch>& batches = plan.batches;
  const Partition& partition = plan.partition;

  // Each batch's integral of each density, shared out on threads of the run's budget and
  // summed in batch order at the end.
  std::vector<double> integrals(batches.size() * densities.size(), 0.0);
  std::atomic<std::size_t> next{0};
  share(width_of(threads), [&] {
    Scratch scratch;
    partition.prepare(scratch);
    for (std::size_t i; (i = next++) < batches.size();)
      partition.integrate(batches[i], densities, &integrals[i * densities.size()], scratch);
  });

  for (std::size_t i = 0; i < batches.size(); ++i)
    for (std::size_t d = 0; d < densities.size(); ++d) result[d][batches[i].atom] += integrals[i * densities.size() + d];
  return result;
}

AtomGrids becke_grids(const Wavefunction& m, const Basis& basis, const std::vector<DensityOrbitals>& densities,
                      int threads) {
  AtomGrids grids;
  grids.densities = densities.size();
  const std::size_t atoms = m.atoms.size();
  if (atoms == 0 || densities.empty()) return grids;
  const AtomGridPlan plan(m, basis);
  const std::vector<Batch>& batches = plan.batches;
  const Partition& partition = plan.partition;
  grids.shells.resize(batches.size());
  std::vector<double> integrals(batches.size() * densities.size(), 0.0);
  std::atomic<std::size_t> next{0};
  share(width_of(threads), [&] {
    Scratch scratch;
    partition.prepare(scratch);
    for (std::size_t i; (i = next++) < batches.size();) {
      const double* out = &integrals[i * densities.size()];
      partition.integrate(batches[i], densities, &integrals[i * densities.size()], scratch, &grids.shells[i]);
      grids.shells[i].integral.assign(out, out + densities.size());
    }
  });
  return grids;
}

std::vector<std::vector<double>> becke_populations(const AtomGrids& grids, std::size_t atoms, std::size_t densities) {
  std::vector<std::vector<double>> result(densities, std::vector<double>(atoms, 0.0));
  // In batch order, as becke_populations adds them.
  for (const GridShell& shell : grids.shells)
    for (std::size_t d = 0; d < densities && d < shell.integral.size(); ++d) result[d][shell.atom] += shell.integral[d];
  return result;
}

}  // namespace smear::cube
