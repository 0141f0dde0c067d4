/*
 * Computes the density at a list of points block by block: basis function values first, then
 * orbital values by one matrix product, then the weighted squares summed for each point.
 */
#include "grid/points.h"

#include <algorithm>

namespace smear::cube {

std::vector<double> density_at_points(const Basis& basis, const DensityOrbitals& orbitals,
                                      const std::vector<double>& xyz) {
  const std::size_t n = xyz.size() / 3;
  std::vector<double> density(n, 0.0);
  constexpr std::size_t block = 256;  // points at a time: the functions' values stay small
  Matrix values(static_cast<Eigen::Index>(basis.size()), static_cast<Eigen::Index>(block));
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t m = std::min(block, n - start);
    for (std::size_t s = 0; s < basis.shell_count(); ++s)
      basis.evaluate_shell(s, xyz.data() + 3 * start, m, values, basis.shell_first(s));
    // The last block may be short: 600 points go as 256, 256 and 88. Only the first m columns are
    // taken, since the others hold nothing of this block.
    const Matrix phi = orbitals.coefficients.transpose() * values.leftCols(static_cast<Eigen::Index>(m));
    for (std::size_t p = 0; p < m; ++p) {
      double rho = 0.0;
      for (std::size_t k = 0; k < orbitals.weights.size(); ++k) {
        const double v = phi(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(p));
        rho += orbitals.weights[k] * v * v;
      }
      density[start + p] = rho;
    }
  }
  return density;
}

}  // namespace smear::cube
