/*
 * Measures how far the orbitals of each spin are from orthonormal under a given overlap matrix S.
 * The coefficients of one spin become the columns of C, are scaled by the factors if there are
 * any, and go through S C and then C^T (S C), from which the unit matrix is subtracted.
 */
#include "model/orthonormality.h"

#include <algorithm>
#include <limits>

#include "numeric/blas.h"

namespace smear::cube {

double orthonormality_error(const Wavefunction& m, const Matrix& overlap, Spin spin, const std::vector<double>& factors,
                            int threads) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals)
    if (o.spin == spin) chosen.push_back(&o);
  if (chosen.empty()) return 0.0;
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  // The map reads n values unchecked, so each orbital must hold basis_size coefficients.
  for (std::size_t k = 0; k < chosen.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
  if (!factors.empty()) c.array().colwise() *= Eigen::Map<const Eigen::ArrayXd>(factors.data(), c.rows());
  Matrix sc, d;
  product(overlap, false, c, sc, c.rows(), threads);
  product(c, true, sc, d, c.rows(), threads);
  d.diagonal().array() -= 1.0;
  // Tested first because a maximum over NaN is not dependable; infinity exceeds any finite
  // tolerance.
  return d.allFinite() ? d.cwiseAbs().maxCoeff() : std::numeric_limits<double>::infinity();
}

double max_orthonormality_error(const Wavefunction& m, const Matrix& overlap, const std::vector<double>& factors,
                                int threads) {
  return std::max(orthonormality_error(m, overlap, Spin::alpha, factors, threads),
                  orthonormality_error(m, overlap, Spin::beta, factors, threads));
}

}  // namespace smear::cube
