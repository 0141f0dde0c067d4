/*
 * Computes density matrices, Mulliken and Loewdin populations per basis function, and a check of
 * orbital orthonormality, using BLAS and LAPACK. The root of the overlap comes from
 * symmetric_root() and is passed by the caller to either population routine. One of these starts
 * from a finished density matrix, the other straight from the orbitals. The matrix products first
 * pin OpenBLAS to one thread.
 */
#include "populations.h"

#include <cblas.h>

#include <cmath>
#include <mutex>
#include <stdexcept>

// LAPACK's divide-and-conquer eigensolver for symmetric matrices (OpenBLAS carries it).
extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                        double* work, const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len,
                        std::size_t uplo_len);

namespace smear::cube {
namespace {

// The products here run on the calling thread: the grid has the other cores, and one
// thread gives the same bits whatever the number of threads the run was given.
void single_threaded_blas() {
  // The OpenBLAS thread count is a process-wide setting, so one call is enough, and call_once lets
  // several threads arrive here together.
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

// BLAS takes 32-bit sizes here; the limit stays just below the largest int, 2147483647, so the
// cast cannot overflow.
int blas_size(Eigen::Index n) {
  if (n > 2000000000) throw std::length_error("matrix too large for BLAS");
  return static_cast<int>(n);
}

// c = a^T b (a: k x m, b: k x n, all column-major).
void product_transposed(const Matrix& a, const Matrix& b, Matrix& c) {
  // The result c must be a different matrix from a and b, because BLAS does not allow its output
  // to overlap an input.
  single_threaded_blas();
  c.resize(a.cols(), b.cols());
  if (c.size() == 0) return;
  // A sum over no terms is zero, but resize() leaves the entries unset, and BLAS rejects a leading
  // dimension of 0.
  if (a.rows() == 0) {
    c.setZero();
    return;
  }
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, blas_size(a.cols()), blas_size(b.cols()), blas_size(a.rows()),
              1.0, a.data(), blas_size(a.rows()), b.data(), blas_size(b.rows()), 0.0, c.data(), blas_size(c.rows()));
}

// c = a b.
void product(const Matrix& a, const Matrix& b, Matrix& c) {
  single_threaded_blas();
  c.resize(a.rows(), b.cols());
  if (c.size() == 0) return;
  // As above, an empty inner dimension would hand BLAS a leading dimension of 0 for b.
  if (a.cols() == 0) {
    c.setZero();
    return;
  }
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, blas_size(a.rows()), blas_size(b.cols()), blas_size(a.cols()),
              1.0, a.data(), blas_size(a.rows()), b.data(), blas_size(b.rows()), 0.0, c.data(), blas_size(c.rows()));
}

}  // namespace

// A channel other than alpha or beta takes the orbitals of both spins. Each chosen orbital must
// hold at least basis_size coefficients, since they are mapped without a length check.
Matrix density_matrix(const Molden& m, Channel channel) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    // Only an exact zero is dropped; tiny and negative occupations still contribute.
    if (o.occupation == 0.0) continue;
    chosen.push_back(&o);
  }
  // P = (C n) C^T over the occupied orbitals.
  Matrix c(n, static_cast<Eigen::Index>(chosen.size())), weighted(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const Eigen::Map<const Eigen::VectorXd> v(chosen[k]->coefficients.data(), n);
    c.col(static_cast<Eigen::Index>(k)) = v;
    // The weight goes into one factor only, so no square root is taken and a negative occupation
    // works too. For occupation 2 and coefficients (0.6, 0.8), P is 0.72 and 1.28 on the diagonal
    // and 0.96 off it.
    weighted.col(static_cast<Eigen::Index>(k)) = chosen[k]->occupation * v;
  }
  single_threaded_blas();
  Matrix p = Matrix::Zero(n, n);
  if (chosen.empty() || n == 0) return p;
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, blas_size(n), blas_size(n), blas_size(c.cols()), 1.0,
              weighted.data(), blas_size(n), c.data(), blas_size(n), 0.0, p.data(), blas_size(n));
  // Exactly symmetric, as the sum of outer products is.
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = j + 1; i < n; ++i) p(j, i) = p(i, j) = 0.5 * (p(i, j) + p(j, i));
  return p;
}

// Largest absolute entry of C^T S C - 1 over all orbitals of one spin, unoccupied ones included. A
// norm of 1.0002 with off-diagonal overlaps up to 0.00003 gives 0.0002.
double orthonormality_error(const Molden& m, const Matrix& overlap, Spin spin) {
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals)
    if (o.spin == spin) chosen.push_back(&o);
  // Also keeps maxCoeff() from being called on an empty matrix, which Eigen does not allow.
  if (chosen.empty()) return 0.0;
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
  Matrix sc, d;
  product(overlap, c, sc);
  product_transposed(c, sc, d);
  d.diagonal().array() -= 1.0;
  return d.cwiseAbs().maxCoeff();
}

// Diagonalises S and rebuilds it with the square roots of its eigenvalues. Each eigenvector is
// scaled by the fourth root, so that the product with its own transpose carries the square root:
// 16 scales by 2 and yields 4. Negative eigenvalues, which rounding can produce, count as zero.
Matrix symmetric_root(const Matrix& overlap) {
  const int n = blas_size(overlap.rows());
  if (n == 0) return Matrix(0, 0);
  single_threaded_blas();
  // A copy, because dsyevd overwrites its input with the eigenvectors; it reads the lower triangle
  // only.
  Matrix v = overlap;
  std::vector<double> w(static_cast<std::size_t>(n));
  int lwork = -1, liwork = -1, info = 0, iwork_size = 0;
  double work_size = 0.0;
  // With both lengths at -1 this call only reports the workspace sizes; v is left intact for the
  // real call below.
  dsyevd_("V", "L", &n, v.data(), &n, w.data(), &work_size, &lwork, &iwork_size, &liwork, &info, 1, 1);
  lwork = static_cast<int>(work_size);
  liwork = iwork_size;
  std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
  std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
  dsyevd_("V", "L", &n, v.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
  if (info != 0) throw std::runtime_error("the overlap matrix could not be diagonalised");
  // S^1/2 = (V L^1/4)(V L^1/4)^T.
  for (int k = 0; k < n; ++k) v.col(k) *= std::sqrt(std::sqrt(std::max(w[static_cast<std::size_t>(k)], 0.0)));
  Matrix root(n, n);
  cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, n, 1.0, v.data(), n, 0.0, root.data(), n);
  // dsyrk filled the lower triangle only, and the upper one is still unset until it is mirrored
  // here.
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) root(j, i) = root(i, j);
  return root;
}

// Expects symmetric matrices, with overlap_root the root of the same overlap. Both results then
// sum to the trace of P S, up to rounding.
FunctionPopulations populations(const Matrix& density, const Matrix& overlap, const Matrix& overlap_root) {
  FunctionPopulations f;
  const Eigen::Index n = density.rows();
  // Mulliken: (P S)_mm = sum_n P_mn S_nm; Loewdin: (S^1/2 P S^1/2)_mm = sum_n (S^1/2 P)_mn S^1/2_nm.
  Matrix rp;
  product(overlap_root, density, rp);
  f.mulliken.assign(static_cast<std::size_t>(n), 0.0);
  f.loewdin.assign(static_cast<std::size_t>(n), 0.0);
  // Only the diagonals are needed, so they are summed directly instead of forming two more full
  // products.
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) {
      f.mulliken[static_cast<std::size_t>(i)] += density(i, j) * overlap(j, i);
      f.loewdin[static_cast<std::size_t>(i)] += rp(i, j) * overlap_root(j, i);
    }
  }
  return f;
}

// Gives what populations() gives for density_matrix() of the same channel, up to rounding, without
// building P: its products have one column per occupied orbital instead of one per basis function.
// With no occupied orbital both results are all zeros.
FunctionPopulations orbital_populations(const Molden& m, Channel channel, const Matrix& overlap,
                                        const Matrix& overlap_root) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    if (o.occupation == 0.0) continue;
    chosen.push_back(&o);
  }
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
  Matrix sc, rc;
  product(overlap, c, sc);
  product(overlap_root, c, rc);
  FunctionPopulations f;
  f.mulliken.assign(static_cast<std::size_t>(n), 0.0);
  f.loewdin.assign(static_cast<std::size_t>(n), 0.0);
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    const double w = chosen[k]->occupation;
    const Eigen::Index j = static_cast<Eigen::Index>(k);
    for (Eigen::Index i = 0; i < n; ++i) {
      // Symmetry of S lets the sum over the second function be read from S c. Weight 2,
      // coefficient 0.5 and S c of 0.6 add 0.6.
      f.mulliken[static_cast<std::size_t>(i)] += w * c(i, j) * sc(i, j);
      // The root is symmetric as well, so the Loewdin share is the weight times a square.
      f.loewdin[static_cast<std::size_t>(i)] += w * rc(i, j) * rc(i, j);
    }
  }
  return f;
}

}  // namespace smear::cube
