#pragma once

#include <vector>

#include "model/basis.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Which orbitals make a density.
enum class Channel { alpha, beta, both };

// Density matrix P = sum over the channel's orbitals of occupation times c c^T.
Matrix density_matrix(const Wavefunction& m, Channel channel);

// The largest deviation of C^T S C from the unit matrix over the orbitals of one spin
// (0 when the spin has no orbitals, infinite when it is not finite), their coefficients
// scaled by `factors` (one per basis function) when given; on up to `threads` threads
// (0: every core).
double orthonormality_error(const Wavefunction& m, const Matrix& overlap, Spin spin, const std::vector<double>& factors = {},
                            int threads = 0);
// The larger of the two spins'.
double max_orthonormality_error(const Wavefunction& m, const Matrix& overlap, const std::vector<double>& factors = {},
                                int threads = 0);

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
                                        const Matrix& overlap_root);
// The same of any orbitals (columns of c) with their weights.
FunctionPopulations weighted_populations(const Matrix& c, const std::vector<double>& weights, const Matrix& overlap,
                                         const Matrix& overlap_root);

// Matrices of at least `functions` basis functions (200 unless told otherwise) go to
// OpenBLAS, loaded when the first comes; smaller ones, and all when the library is not
// there, to Eigen. Returns whether the library can be loaded.
bool use_blas_from(Eigen::Index functions);
// Loads OpenBLAS now (safe beside other work), for a run that will need it.
void preload_blas();

// c = op(a) b, op(a) = a or a^T, on up to `threads` threads (0: every core); n, the
// basis size, picks the way. The same bits whatever the number of threads.
void product(const Matrix& a, bool transpose_a, const Matrix& b, Matrix& c, Eigen::Index n, int threads = 0);

// The symmetric square root of the overlap matrix.
Matrix symmetric_root(const Matrix& overlap);

}  // namespace smear::cube
