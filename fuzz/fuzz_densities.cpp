// The densities of a molden file and the conventions it can be read under, on arbitrary
// bytes. Every density kind takes the orbitals it should with their weights (alpha and
// beta add up to the total, their difference is the spin density) and agrees with the
// density matrix of the same channel; the populations straight from the orbitals agree
// with those of the density matrix. Each convention forced on the file is the one
// applied, measured by the basis it leaves; Cartesian shells read as spherical keep the
// orbitals' overlaps.
#include <cmath>
#include <cstdint>
#include <string>

#include "analysis/populations.h"
#include "formats/molden/dialects.h"
#include "formats/molden/molden_reader.h"
#include "fuzz_support.h"
#include "grid/grid.h"
#include "model/basis.h"
#include "model/spherical_shells.h"
#include "numeric/blas.h"

using namespace smear::cube;

namespace {

constexpr double negligible_weight = 1e-10;  // what the density leaves out

// The weight an orbital carries in a density, as the density kinds are defined.
double weight_in(const Orbital& o, bool restricted, DensityKind kind) {
  const bool alpha = o.spin == Spin::alpha;
  switch (kind) {
    case DensityKind::total: return o.occupation;
    case DensityKind::alpha: return restricted ? 0.5 * o.occupation : alpha ? o.occupation : 0.0;
    case DensityKind::beta: return restricted ? 0.5 * o.occupation : alpha ? 0.0 : o.occupation;
    case DensityKind::spin: return restricted ? 0.0 : alpha ? o.occupation : -o.occupation;
  }
  return 0.0;
}

// How far two density matrices of the model made two ways may be apart: rounding, and
// the orbitals a density leaves out for their negligible weight (halved in a restricted
// file's per-spin densities).
double tolerance_of(const Wavefunction& m) {
  double scale = 0.0, left_out = 0.0;
  for (const Orbital& o : m.orbitals) {
    double c = 0.0;
    for (double v : o.coefficients) c = std::max(c, std::abs(v));
    scale += std::abs(o.occupation) * c * c;
    if (std::abs(o.occupation) < 2 * negligible_weight) left_out += std::abs(o.occupation) * c * c;
  }
  return left_out + 1e-12 * static_cast<double>(m.orbitals.size() + 1) * scale;
}

void check_density(const Wavefunction& m, DensityKind kind, const DensityOrbitals& d) {
  const bool restricted = !m.has_beta();
  const auto n = static_cast<Eigen::Index>(m.basis_size);
  fuzz::check(d.coefficients.rows() == n && d.coefficients.cols() == static_cast<Eigen::Index>(d.weights.size()),
              "a density's coefficients of the wrong shape");
  // The orbitals it takes, in file order: exactly those of a weight that is not negligible.
  std::size_t k = 0;
  for (const Orbital& o : m.orbitals) {
    const double w = weight_in(o, restricted, kind);
    if (std::abs(w) < negligible_weight) continue;
    fuzz::check(k < d.weights.size(), "a density that leaves out an orbital of weight");
    fuzz::check(d.weights[k] == w, "an orbital of another weight in a density");
    for (Eigen::Index i = 0; i < n; ++i)
      fuzz::check(d.coefficients(i, static_cast<Eigen::Index>(k)) == o.coefficients[static_cast<std::size_t>(i)],
                  "an orbital's coefficients changed in a density");
    ++k;
  }
  fuzz::check(k == d.weights.size(), "a density that takes an orbital without weight");
}

// sum_k w_k c_k c_k^T.
Matrix matrix_of(const DensityOrbitals& d) {
  const Eigen::Map<const Eigen::VectorXd> w(d.weights.data(), static_cast<Eigen::Index>(d.weights.size()));
  return d.coefficients * w.asDiagonal() * d.coefficients.transpose();
}

bool near(const Matrix& a, const Matrix& b, double tolerance) {
  fuzz::check(a.rows() == b.rows() && a.cols() == b.cols(), "density matrices of different shapes");
  if (a.size() == 0 || !a.allFinite() || !b.allFinite() || !std::isfinite(tolerance)) return true;  // overflowed
  return (a - b).cwiseAbs().maxCoeff() <= tolerance;
}

void check_densities(const Wavefunction& m) {
  const DensityOrbitals total = density_orbitals(m, DensityKind::total), alpha = density_orbitals(m, DensityKind::alpha),
                        beta = density_orbitals(m, DensityKind::beta), spin = density_orbitals(m, DensityKind::spin);
  check_density(m, DensityKind::total, total);
  check_density(m, DensityKind::alpha, alpha);
  check_density(m, DensityKind::beta, beta);
  check_density(m, DensityKind::spin, spin);
  if (!m.has_beta()) fuzz::check(spin.weights.empty(), "a spin density of a restricted file");
  if (m.basis_size > 120) return;
  // The orbitals' densities against the density matrices, made another way; orbitals
  // of negligible weight are what may tell them apart.
  const double tolerance = tolerance_of(m);
  const Matrix pa = matrix_of(alpha), pb = matrix_of(beta);
  fuzz::check(near(matrix_of(total), density_matrix(m, Channel::both), tolerance), "the total density is not its matrix");
  fuzz::check(near(pa + pb, matrix_of(total), tolerance), "alpha and beta do not add up to the total density");
  fuzz::check(near(pa - pb, matrix_of(spin), tolerance), "the spin density is not alpha less beta");
  if (m.has_beta()) {
    fuzz::check(near(pa, density_matrix(m, Channel::alpha), tolerance), "the alpha density is not its matrix");
    fuzz::check(near(pb, density_matrix(m, Channel::beta), tolerance), "the beta density is not its matrix");
  }
}

void check_populations(const Wavefunction& m, const Basis& basis) {
  const Matrix s = basis.overlap();
  const Matrix root = symmetric_root(s);
  // Each population sums products of a density matrix's entries with the overlap's (or its root's).
  const double tolerance = 10 * tolerance_of(m) * static_cast<double>(m.basis_size) * (1.0 + s.cwiseAbs().maxCoeff());
  if (!std::isfinite(tolerance) || !root.allFinite()) return;
  for (Channel c : {Channel::both, Channel::alpha, Channel::beta}) {
    const FunctionPopulations a = orbital_populations(m, c, s, root);
    const FunctionPopulations b = populations(density_matrix(m, c), s, root);
    fuzz::check(a.mulliken.size() == m.basis_size && a.loewdin.size() == m.basis_size, "populations of the wrong size");
    for (std::size_t f = 0; f < m.basis_size; ++f) {
      fuzz::check(std::abs(a.mulliken[f] - b.mulliken[f]) <= tolerance, "Mulliken populations made two ways differ");
      fuzz::check(std::abs(a.loewdin[f] - b.loewdin[f]) <= tolerance, "Loewdin populations made two ways differ");
    }
  }
}

// C^T S C of one spin's orbitals.
Matrix orbital_overlaps(const Wavefunction& m, const Matrix& s, Spin spin) {
  std::vector<const Orbital*> of;
  for (const Orbital& o : m.orbitals)
    if (o.spin == spin) of.push_back(&o);
  const auto n = static_cast<Eigen::Index>(m.basis_size);
  Matrix c(n, static_cast<Eigen::Index>(of.size()));
  for (std::size_t k = 0; k < of.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(of[k]->coefficients.data(), n);
  return c.transpose() * s * c;
}

void check_spherical(const Wavefunction& m, const Basis& basis) {
  Wavefunction sph = m;
  if (read_spherical_shells(sph).empty()) {
    for (std::size_t i = 0; i < m.orbitals.size(); ++i)
      fuzz::check(sph.orbitals[i].coefficients == m.orbitals[i].coefficients, "shells kept, but the orbitals changed");
    return;
  }
  std::size_t next = 0, converted = 0;
  for (std::size_t i = 0; i < sph.shells.size(); ++i) {
    const Shell& s = sph.shells[i];
    fuzz::check(s.first == next && s.l == m.shells[i].l, "the shells renumbered wrongly");
    fuzz::check(s.l < 2 || (s.spherical && sph.spherical(s.l)), "a Cartesian shell left from d up");
    converted += s.spherical != m.shells[i].spherical;
    next += s.size();
  }
  fuzz::check(next == sph.basis_size && converted > 0, "a basis size that is not the shells'");
  for (const Orbital& o : sph.orbitals) fuzz::check(o.coefficients.size() == next, "an orbital of the wrong length");
  Matrix s2;
  try {
    s2 = Basis(sph).overlap();
  } catch (const Error& e) {
    fuzz::fail(std::string("spherical shells whose basis cannot be built: ") + e.what());
  }
  // Each orbital lost at most a part of squared norm 1e-8 in each shell converted, which
  // may overlap with anything else.
  const Matrix s1 = basis.overlap();
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    const Matrix a = orbital_overlaps(m, s1, spin), b = orbital_overlaps(sph, s2, spin);
    if (!a.allFinite()) continue;
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
      for (Eigen::Index j = 0; j < a.cols(); ++j) {
        const double reach = std::sqrt(std::abs(a(i, i))) + std::sqrt(std::abs(a(j, j))) + 1.0;
        const double tolerance = 2e-4 * static_cast<double>(converted) * reach + 1e-10 * std::abs(a(i, j));
        fuzz::check(std::abs(a(i, j) - b(i, j)) <= tolerance, "spherical shells that change the orbitals' overlaps");
      }
    }
  }
}

void check_conventions(const Wavefunction& m) {
  Wavefunction as_written = m;
  const DialectRepair found = repair_dialect(as_written);
  for (const Dialect& d : dialects()) {
    Wavefunction forced = m;
    const DialectRepair r = repair_dialect(forced, d.name);
    fuzz::check(r.forced && r.dialect == &d, "a forced convention that was not the one applied");
    fuzz::check(r.tried.size() == 1 && r.tried[0].name == d.name && r.tried[0].residual == r.residual,
                "a forced convention that tried others");
    fuzz::check(!std::isnan(r.residual) && r.residual >= 0, "a forced convention without its residual");
    fuzz::check(r.residual_as_written == found.residual_as_written, "the file as written measured two ways");
    if (&d == &dialects().front()) {
      fuzz::check(r.residual == r.residual_as_written, "the textbook convention is not the file as written");
      for (std::size_t i = 0; i < m.orbitals.size(); ++i)
        fuzz::check(forced.orbitals[i].coefficients == m.orbitals[i].coefficients, "the textbook convention changed the file");
    }
    if (!std::isfinite(r.residual)) continue;
    // What the repair measured is what the file it leaves gives.
    Matrix s;
    try {
      s = Basis(forced).overlap();
    } catch (const Error& e) {
      fuzz::fail(std::string("a convention measured on a basis that cannot be built: ") + e.what());
    }
    const double e = max_orthonormality_error(forced, s);
    fuzz::check(std::abs(e - r.residual) <= 1e-6 * (1.0 + r.residual), "a forced convention that is not what it measured");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir() + "/in.molden";
  fuzz::write_file(path, data, size);
  Wavefunction m;
  try {
    m = read_molden(path).model;
  } catch (const Error&) {
    return 0;  // the reader's errors are the molden target's
  }
  check_densities(m);
  if (m.basis_size > 120) return 0;
  try {
    const Basis basis(m);
    if (m.basis_size <= 40) {
      check_populations(m, basis);
      check_spherical(m, basis);
    }
  } catch (const Error&) {
    return 0;  // a basis that cannot be built (the molden target checks its error)
  }
  check_conventions(m);
  return 0;
}
