/*
 * Looks up a density matrix by name among those a wavefunction carries, and replaces the
 * wavefunction's orbitals with ones that reproduce such a matrix. The lookup's pointer aims into
 * m.densities, which the replacement leaves untouched.
 */
#include "analysis/densities.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cctype>
#include <numeric>

namespace smear::cube {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const StoredDensity* find_stored_density(const Wavefunction& m, const std::string& name) {
  const std::string want = lower(name);
  for (const StoredDensity& d : m.densities)
    if (lower(d.name) == want) return &d;
  // The kind is the outer loop, so "cc" tries "total cc density" on every record before "spin cc
  // density", whatever their stored order.
  for (const char* kind : {"total ", "spin "})
    for (const StoredDensity& d : m.densities)
      if (lower(d.name) == kind + want + " density") return &d;
  return nullptr;
}

void use_stored_density(Wavefunction& m, const StoredDensity& d, const Matrix& overlap) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  const Eigen::SelfAdjointEigenSolver<Matrix> s(overlap);
  // inverse_root divides by the square roots of these eigenvalues; at 1e-10 that factor is already
  // 1e5.
  if (s.info() != Eigen::Success || s.eigenvalues().minCoeff() < 1e-10)
    fail(m.source, 0, "the basis is too near linearly dependent to take the stored density \"" + d.name + "\" apart");
  const Matrix root = s.eigenvectors() * s.eigenvalues().cwiseSqrt().asDiagonal() * s.eigenvectors().transpose();
  const Matrix inverse_root =
      s.eigenvectors() * s.eigenvalues().cwiseSqrt().cwiseInverse().asDiagonal() * s.eigenvectors().transpose();
  const Eigen::Map<const Matrix> p(d.matrix.data(), n, n);
  // With S^1/2 P S^1/2 = U n U^T, V = S^-1/2 U gives V^T S V = U^T U = 1 and V n V^T = P.
  const Eigen::SelfAdjointEigenSolver<Matrix> natural(root * p * root);
  const Matrix v = inverse_root * natural.eigenvectors();
  std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Eigen returns eigenvalues in ascending order; negative occupations, possible for a spin
  // density, end up last.
  std::stable_sort(order.begin(), order.end(),
                   [&](Eigen::Index a, Eigen::Index b) { return natural.eigenvalues()(a) > natural.eigenvalues()(b); });
  m.orbitals.clear();
  for (Eigen::Index k : order) {
    Orbital o;
    o.occupation = natural.eigenvalues()(k);
    o.coefficients.assign(v.col(k).data(), v.col(k).data() + n);
    m.orbitals.push_back(std::move(o));
  }
  m.has_energies = false;
}

}  // namespace smear::cube
