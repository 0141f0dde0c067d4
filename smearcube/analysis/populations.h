#pragma once

#include <vector>

#include "model/basis.h"
#include "model/orthonormality.h"
#include "model/wavefunction.h"
#include "numeric/blas.h"

namespace smear::cube {

// Which orbitals make a density.
enum class Channel { alpha, beta, both };

// Density matrix P = sum over the channel's orbitals of occupation times c c^T.
Matrix density_matrix(const Wavefunction& m, Channel channel);

// Populations of one density: per basis function, Mulliken (P S) and Loewdin
// (S^1/2 P S^1/2) diagonals.
struct FunctionPopulations {
  std::vector<double> mulliken, loewdin;
};
FunctionPopulations populations(const Matrix& density, const Matrix& overlap, const Matrix& overlap_root);
// The same populations of a channel's density straight from its orbitals, without the
// density matrix: Mulliken sum_i n_i c_i (S c_i), Loewdin sum_i n_i (S^1/2 c_i)^2, in
// work that grows with the functions squared times the occupied orbitals. An empty
// root leaves the Loewdin populations 0.
FunctionPopulations orbital_populations(const Wavefunction& m, Channel channel, const Matrix& overlap,
                                        const Matrix& overlap_root, int threads = 0);
// The same of any orbitals (columns of c) with their weights.
FunctionPopulations weighted_populations(const Matrix& c, const std::vector<double>& weights, const Matrix& overlap,
                                         const Matrix& overlap_root, int threads = 0);

}  // namespace smear::cube
