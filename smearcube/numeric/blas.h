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

// From this basis size the eigensolver runs on the library's own threads, lent from the
// budget: its reductions then depend on their count, so the square root of the overlap
// (Loewdin's populations) can differ in its last bits between -j values. A smaller
// basis takes well under a second on one thread.
inline constexpr Eigen::Index threaded_eigen_from = 1000;

// The eigenvalues (ascending) and eigenvectors (columns) of a symmetric matrix, on up to
// `threads` threads of the budget as symmetric_root's; false when the solver failed.
bool symmetric_eigen(const Matrix& a, Matrix& vectors, Eigen::VectorXd& values, int threads = 0);

// The symmetric square root of the overlap matrix on up to `threads` threads of the
// budget: from 1000 functions its eigensolver runs on OpenBLAS's own threads, lent by the
// budget (the call must come when the pool's threads are free, or it gets fewer), and
// its last bits then follow their count.
Matrix symmetric_root(const Matrix& overlap, int threads = 0);

}  // namespace smear::cube
