#include "numeric/blas.h"

#include <dlfcn.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "numeric/thread_budget.h"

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
using Shutdown = int();

struct Blas {
  Dgemm* dgemm = nullptr;
  Dsyevd* dsyevd = nullptr;
  // The build with threads of its own: how many its next calls use, and the end of its
  // threads (they wait for work until the process ends otherwise).
  SetThreads* set_threads = nullptr;
  Shutdown* shutdown = nullptr;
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
    auto* shutdown = reinterpret_cast<Shutdown*>(::dlsym(lib, "blas_thread_shutdown_"));
    if (b.concurrent && threads && shutdown) {
      b.set_threads = threads;
      b.shutdown = shutdown;
    }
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
// A large basis takes wider blocks: each call packs the whole of op(a) again, which for
// 64 columns of a basis of thousands of functions cost a fifth of the product. The
// width follows the basis size alone, never the threads.
Eigen::Index block_columns_for(Eigen::Index n) { return n >= 1000 ? 256 : 64; }
// A large basis also cuts op(a)'s rows, so that there are blocks enough for every
// thread (16 blocks of columns left most of 15 threads a second round to wait for).
Eigen::Index block_rows_for(Eigen::Index n) { return n >= 1000 ? 512 : 0; }

// One guard for the threaded calls: the library's thread count is one setting for all.
std::mutex threaded_mutex;

// Runs eigen() with the library's threads, `threads` of the budget at most, then ends
// those threads again.
void with_library_threads(const Blas& b, int threads, const std::function<void()>& eigen) {
  if (!b.set_threads || width_of(threads) < 2) {
    eigen();
    return;
  }
  const std::lock_guard guard(threaded_mutex);
  lend_threads(threads, [&](int k) {
    // The library's threads end however the call ends.
    struct Ending {
      const Blas& b;
      ~Ending() {
        b.set_threads(1);
        b.shutdown();
      }
    } ending{b};
    b.set_threads(k);
    eigen();
  });
}

}  // namespace

void product(const Matrix& a, bool transpose_a, const Matrix& b, Matrix& c, Eigen::Index n, int threads_wanted) {
  const Blas* blas = blas_for(n);
  const Eigen::Index rows = transpose_a ? a.cols() : a.rows(), inner = transpose_a ? a.rows() : a.cols();
  c.resize(rows, b.cols());
  if (c.size() == 0) return;
  // Rows [row, row + height) of columns [first, first + width) of c.
  const auto block = [&](Eigen::Index row, Eigen::Index height, Eigen::Index first, Eigen::Index width) {
    if (!blas || inner == 0) {
      if (transpose_a) c.middleCols(first, width).noalias() = a.transpose() * b.middleCols(first, width);
      else c.middleCols(first, width).noalias() = a * b.middleCols(first, width);
      return;
    }
    const int m = static_cast<int>(height), k = static_cast<int>(inner), cols = static_cast<int>(width);
    const int lda = static_cast<int>(a.rows()), ldb = static_cast<int>(b.rows()), ldc = static_cast<int>(rows);
    const double one = 1.0, zero = 0.0;
    const double* a_rows = transpose_a ? a.col(row).data() : a.data() + row;
    const auto lock = call_lock(*blas);
    blas->dgemm(transpose_a ? "T" : "N", "N", &m, &cols, &k, &one, a_rows, &lda, b.col(first).data(), &ldb, &zero,
                c.data() + first * rows + row, &ldc, 1, 1);
  };
  const Eigen::Index block_columns = block_columns_for(n);
  const Eigen::Index block_rows = blas && inner > 0 && block_rows_for(n) > 0 ? block_rows_for(n) : rows;
  const Eigen::Index row_blocks = (rows + block_rows - 1) / block_rows;
  const Eigen::Index blocks = row_blocks * ((b.cols() + block_columns - 1) / block_columns);
  const double flops = 2.0 * static_cast<double>(rows) * static_cast<double>(inner) * static_cast<double>(b.cols());
  // Blocks that would only wait for each other's lock run on one thread.
  const bool serial = flops < 2e7 || (blas && !blas->concurrent);
  const int threads = serial ? 1 : static_cast<int>(std::min<Eigen::Index>(blocks, width_of(threads_wanted)));
  std::atomic<Eigen::Index> next{0};
  const auto work = [&] {
    for (Eigen::Index i; (i = next++) < blocks;) {
      const Eigen::Index row = (i % row_blocks) * block_rows, first = (i / row_blocks) * block_columns;
      block(row, std::min(block_rows, rows - row), first, std::min(block_columns, b.cols() - first));
    }
  };
  if (threads > 1) share(threads, work);
  else work();
}

bool use_blas_from(Eigen::Index functions) {
  blas_from = functions;
  return loaded_blas().dgemm != nullptr;
}

void preload_blas() { loaded_blas(); }

bool symmetric_eigen(const Matrix& a, Matrix& vectors, Eigen::VectorXd& values, int threads) {
  const Eigen::Index size = a.rows();
  const Blas* blas = blas_for(size);
  if (!blas) {
    Eigen::SelfAdjointEigenSolver<Matrix> eig(a);
    vectors = eig.eigenvectors();
    values = eig.eigenvalues();
    return eig.info() == Eigen::Success;
  }
  const int n = static_cast<int>(size);
  vectors = a;
  values.resize(size);
  int info = 0;
  const auto eigen = [&] {
    const auto lock = call_lock(*blas);
    int lwork = -1, liwork = -1, iwork_size = 0;
    double work_size = 0.0;
    blas->dsyevd("V", "L", &n, vectors.data(), &n, values.data(), &work_size, &lwork, &iwork_size, &liwork, &info, 1,
                 1);
    lwork = static_cast<int>(work_size);
    liwork = iwork_size;
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    blas->dsyevd("V", "L", &n, vectors.data(), &n, values.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1,
                 1);
  };
  if (size >= threaded_eigen_from) with_library_threads(*blas, threads, eigen);
  else eigen();
  return info == 0;
}

Matrix symmetric_root(const Matrix& overlap, int threads) {
  const Eigen::Index size = overlap.rows();
  const bool library = blas_for(size) != nullptr;
  Matrix v;
  Eigen::VectorXd w;
  if (!symmetric_eigen(overlap, v, w, threads) && library) fail("", 0, "the overlap matrix could not be diagonalised");
  if (!library) return v * w.cwiseMax(0.0).cwiseSqrt().asDiagonal() * v.transpose();
  // S^1/2 = (V L^1/4)(V L^1/4)^T.
  for (Eigen::Index k = 0; k < size; ++k) v.col(k) *= std::sqrt(std::sqrt(std::max(w[k], 0.0)));
  const Matrix vt = v.transpose();
  Matrix root;
  product(vt, true, vt, root, size, threads);
  return root;
}

}  // namespace smear::cube
