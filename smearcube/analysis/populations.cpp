#include "analysis/populations.h"

#include <dlfcn.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <stdexcept>

namespace smear::cube {
namespace {

// Large matrices go to OpenBLAS (its products and LAPACK's divide-and-conquer
// eigensolver), loaded only when the first one comes: loading it costs a few
// milliseconds, more than the whole analysis of a small molecule, which Eigen does. Each
// call runs on the calling thread, one call a block of a product (below). Without the
// library every size goes to Eigen.
Eigen::Index blas_from = 200;  // basis functions

using Dgemm = void(const char*, const char*, const int*, const int*, const int*, const double*, const double*,
                   const int*, const double*, const int*, const double*, double*, const int*, std::size_t,
                   std::size_t);
using Dsyevd = void(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                    const int*, int*, std::size_t, std::size_t);
using SetThreads = void(int);
using GetParallel = int();

struct Blas {
  Dgemm* dgemm = nullptr;
  Dsyevd* dsyevd = nullptr;
  // Whether calls may run on several threads at once. The build with threads of its
  // own guards its work buffers; the build without (Debian's openblas-serial) does not,
  // and two calls at once there hand out the same buffer and return wrong numbers.
  bool concurrent = false;
};

// Taken around every call into a library that is not safe for calls at once.
std::mutex blas_mutex;

void* open_blas(const char* path) {
  // The threaded build is told to start no threads of its own: it would start one per
  // core, each waiting for work by spinning, beside the grid's. Calls then run on the
  // calling thread, as in the build without threads.
  const char* old = std::getenv("OPENBLAS_NUM_THREADS");
  const std::string saved = old ? old : "";
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (old) ::setenv("OPENBLAS_NUM_THREADS", saved.c_str(), 1);
  else ::unsetenv("OPENBLAS_NUM_THREADS");
  return lib;
}

const Blas& loaded_blas() {
  static const Blas loaded = [] {
    Blas b;
    void* lib = nullptr;
    for (const char* path : {"/usr/lib/" SMEAR_MULTIARCH "/openblas-pthread/libopenblas.so.0",
                             "/usr/lib/" SMEAR_MULTIARCH "/openblas-serial/libopenblas.so.0", "libopenblas.so.0"})
      if ((lib = open_blas(path))) break;
    if (!lib) return b;
    auto* threads = reinterpret_cast<SetThreads*>(::dlsym(lib, "openblas_set_num_threads"));
    auto* parallel = reinterpret_cast<GetParallel*>(::dlsym(lib, "openblas_get_parallel"));
    auto* dgemm = reinterpret_cast<Dgemm*>(::dlsym(lib, "dgemm_"));
    auto* dsyevd = reinterpret_cast<Dsyevd*>(::dlsym(lib, "dsyevd_"));
    if (!dgemm || !dsyevd) return b;
    if (threads) threads(1);
    b.dgemm = dgemm;
    b.dsyevd = dsyevd;
    // 1: the build with POSIX threads; 0 (none) and 2 (OpenMP) are called one at a time.
    b.concurrent = parallel && parallel() == 1;
    return b;
  }();
  return loaded;
}

// A lock on the library for one call, held only when it needs one.
std::unique_lock<std::mutex> call_lock(const Blas& b) {
  return b.concurrent ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(blas_mutex);
}

const Blas* blas_for(Eigen::Index n) {
  if (n < blas_from || n > 40000) return nullptr;
  const Blas& b = loaded_blas();
  return b.dgemm ? &b : nullptr;
}

// Large products are cut into blocks of a fixed number of columns of b, shared by the
// threads: each block is one product on one thread, so that c does not depend on how
// many there are.
constexpr Eigen::Index block_columns = 64;

}  // namespace

void product(const Matrix& a, bool transpose_a, const Matrix& b, Matrix& c, Eigen::Index n, int threads_wanted) {
  const Blas* blas = blas_for(n);
  const Eigen::Index rows = transpose_a ? a.cols() : a.rows(), inner = transpose_a ? a.rows() : a.cols();
  c.resize(rows, b.cols());
  if (c.size() == 0) return;
  const auto block = [&](Eigen::Index first, Eigen::Index width) {
    if (!blas || inner == 0) {
      if (transpose_a) c.middleCols(first, width).noalias() = a.transpose() * b.middleCols(first, width);
      else c.middleCols(first, width).noalias() = a * b.middleCols(first, width);
      return;
    }
    const int m = static_cast<int>(rows), k = static_cast<int>(inner), cols = static_cast<int>(width);
    const int lda = static_cast<int>(a.rows()), ldb = static_cast<int>(b.rows());
    const double one = 1.0, zero = 0.0;
    const auto lock = call_lock(*blas);
    blas->dgemm(transpose_a ? "T" : "N", "N", &m, &cols, &k, &one, a.data(), &lda, b.col(first).data(), &ldb, &zero,
                c.col(first).data(), &m, 1, 1);
  };
  const Eigen::Index blocks = (b.cols() + block_columns - 1) / block_columns;
  const double flops = 2.0 * static_cast<double>(rows) * static_cast<double>(inner) * static_cast<double>(b.cols());
  const int available = threads_wanted > 0 ? threads_wanted : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Blocks that would only wait for each other's lock run on one thread.
  const bool serial = flops < 2e7 || (blas && !blas->concurrent);
  const int threads = serial ? 1 : static_cast<int>(std::min<Eigen::Index>(blocks, available));
  std::atomic<Eigen::Index> next{0};
  const auto work = [&] {
    for (Eigen::Index i; (i = next++) < blocks;)
      block(i * block_columns, std::min(block_columns, b.cols() - i * block_columns));
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

namespace {

// The coefficients of a channel's orbitals (columns), and their occupations.
Matrix channel_orbitals(const Wavefunction& m, Channel channel, bool occupied_only, std::vector<double>* occupations) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    if (occupied_only && o.occupation == 0.0) continue;
    chosen.push_back(&o);
  }
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
    if (occupations) occupations->push_back(chosen[k]->occupation);
  }
  return c;
}

}  // namespace

bool use_blas_from(Eigen::Index functions) {
  blas_from = functions;
  return loaded_blas().dgemm != nullptr;
}

void preload_blas() { loaded_blas(); }

Matrix density_matrix(const Wavefunction& m, Channel channel) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix p = Matrix::Zero(n, n);
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    if (o.occupation == 0.0) continue;
    const Eigen::Map<const Eigen::VectorXd> c(o.coefficients.data(), n);
    p.selfadjointView<Eigen::Lower>().rankUpdate(c, o.occupation);
  }
  return p.selfadjointView<Eigen::Lower>();
}

double orthonormality_error(const Wavefunction& m, const Matrix& overlap, Spin spin, const std::vector<double>& factors,
                            int threads) {
  Matrix c = channel_orbitals(m, spin == Spin::alpha ? Channel::alpha : Channel::beta, false, nullptr);
  if (c.cols() == 0) return 0.0;
  if (!factors.empty()) c.array().colwise() *= Eigen::Map<const Eigen::ArrayXd>(factors.data(), c.rows());
  Matrix sc, d;
  product(overlap, false, c, sc, c.rows(), threads);
  product(c, true, sc, d, c.rows(), threads);
  d.diagonal().array() -= 1.0;
  return d.allFinite() ? d.cwiseAbs().maxCoeff() : std::numeric_limits<double>::infinity();
}

double max_orthonormality_error(const Wavefunction& m, const Matrix& overlap, const std::vector<double>& factors,
                                int threads) {
  return std::max(orthonormality_error(m, overlap, Spin::alpha, factors, threads),
                  orthonormality_error(m, overlap, Spin::beta, factors, threads));
}

Matrix symmetric_root(const Matrix& overlap) {
  const Eigen::Index size = overlap.rows();
  const Blas* blas = blas_for(size);
  if (!blas) {
    Eigen::SelfAdjointEigenSolver<Matrix> eig(overlap);
    const Eigen::VectorXd root = eig.eigenvalues().cwiseMax(0.0).cwiseSqrt();
    return eig.eigenvectors() * root.asDiagonal() * eig.eigenvectors().transpose();
  }
  const int n = static_cast<int>(size);
  Matrix v = overlap;
  std::vector<double> w(static_cast<std::size_t>(n));
  int info = 0;
  {
    const auto lock = call_lock(*blas);
    int lwork = -1, liwork = -1, iwork_size = 0;
    double work_size = 0.0;
    blas->dsyevd("V", "L", &n, v.data(), &n, w.data(), &work_size, &lwork, &iwork_size, &liwork, &info, 1, 1);
    lwork = static_cast<int>(work_size);
    liwork = iwork_size;
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    blas->dsyevd("V", "L", &n, v.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
  }
  if (info != 0) fail("", 0, "the overlap matrix could not be diagonalised");
  // S^1/2 = (V L^1/4)(V L^1/4)^T.
  for (int k = 0; k < n; ++k) v.col(k) *= std::sqrt(std::sqrt(std::max(w[static_cast<std::size_t>(k)], 0.0)));
  const Matrix vt = v.transpose();
  Matrix root;
  product(vt, true, vt, root, size);
  return root;
}

FunctionPopulations populations(const Matrix& density, const Matrix& overlap, const Matrix& overlap_root) {
  FunctionPopulations f;
  const Eigen::VectorXd mulliken = (density * overlap).diagonal();
  const Eigen::VectorXd loewdin = (overlap_root * density * overlap_root).diagonal();
  f.mulliken.assign(mulliken.data(), mulliken.data() + mulliken.size());
  f.loewdin.assign(loewdin.data(), loewdin.data() + loewdin.size());
  return f;
}

FunctionPopulations orbital_populations(const Wavefunction& m, Channel channel, const Matrix& overlap,
                                        const Matrix& overlap_root) {
  std::vector<double> occupation;
  const Matrix c = channel_orbitals(m, channel, true, &occupation);
  return weighted_populations(c, occupation, overlap, overlap_root);
}

FunctionPopulations weighted_populations(const Matrix& c, const std::vector<double>& occupation, const Matrix& overlap,
                                         const Matrix& overlap_root) {
  const Eigen::Index n = c.rows();
  Matrix sc, rc;
  // Without a root (a basis of primitives) the Loewdin populations stay 0.
  const bool loewdin = overlap_root.size() > 0;
  product(overlap, false, c, sc, n);
  if (loewdin) product(overlap_root, false, c, rc, n);
  FunctionPopulations f;
  f.mulliken.assign(static_cast<std::size_t>(n), 0.0);
  f.loewdin.assign(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index j = 0; j < c.cols(); ++j) {
    const double w = occupation[static_cast<std::size_t>(j)];
    for (Eigen::Index i = 0; i < n; ++i) {
      f.mulliken[static_cast<std::size_t>(i)] += w * c(i, j) * sc(i, j);
      if (loewdin) f.loewdin[static_cast<std::size_t>(i)] += w * rc(i, j) * rc(i, j);
    }
  }
  return f;
}

}  // namespace smear::cube
