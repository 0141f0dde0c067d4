#pragma once

#include <Eigen/Dense>

namespace smear::cube {

using Matrix = Eigen::MatrixXd;

// Matrices of at least `functions` basis functions (200 unless told otherwise) go to
// OpenBLAS, loaded when the first comes; smaller ones, and all when the library is not
// there, to Eigen. Returns whether the library can be loaded.
bool use_blas_from(Eigen::Index functions);
// Loads OpenBLAS now (safe beside other work), for a run that will need it.
void preload_blas();

// c = op(a) b, op(a) = a or a^T, on up to `threads` threads of the budget (0: all of
// it); n, the basis size, picks the way. The same bits whatever the number of threads.
void product(const Matrix& a, bool transpose_a, const Matrix& b, Matrix& c, Eigen::Index n, int threads = 0);

// The symmetric square root of the overlap matrix, its last product on up to `threads`
// threads.
Matrix symmetric_root(const Matrix& overlap, int threads = 0);

}  // namespace smear::cube
