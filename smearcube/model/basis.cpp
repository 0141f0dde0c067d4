/*
 * Turns the shells of a wavefunction into normalised contracted Gaussians, and computes their
 * overlap matrix and their values at points. The constructor stores for each shell its exponents,
 * its weights and a transform from Cartesian components to basis functions. Overlaps and values
 * are first formed over the Cartesian components, overlaps as products of three one-dimensional
 * tables, and the transform is applied last. The constructor uses the same overlap code to scale
 * the transform, so the norms are already in it when the other methods run.
 */
#include "model/basis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>
#include <stdexcept>

#include "numeric/thread_budget.h"

namespace smear::cube {
namespace {


// Multiplies and divides in turn; each partial result is itself a binomial coefficient, so small
// arguments stay exact: binomial(4, 2) goes 1, 3, 6.
double binomial(int n, int k) {
  if (k < 0 || k > n) return 0.0;
  double r = 1.0;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

// Looks the exponents up in cartesian_components(l), so that the transform's columns match the
// rows of the Cartesian overlaps.
int index_of(int l, int a, int b, int c) {
  const auto& comps = cartesian_components(l);
  for (std::size_t i = 0; i < comps.size(); ++i)
    if (comps[i][0] == a && comps[i][1] == b && comps[i][2] == c) return static_cast<int>(i);
  fail("", 0, "no such Cartesian component");
}

// Real solid harmonics as sums of Cartesian monomials, rows m = 0, +1, -1, +2, -2, ...
// (unnormalised; the basis normalises each function by its own overlap).
Matrix spherical_transform(int l) {
  const int ncart = (l + 1) * (l + 2) / 2;
  Matrix t = Matrix::Zero(2 * l + 1, ncart);
  for (int row = 0; row < 2 * l + 1; ++row) {
    // Odd rows are positive m and even rows negative: row 3 gives m = 2, row 4 gives m = -2.
    const int m = row == 0 ? 0 : (row % 2 == 1 ? (row + 1) / 2 : -(row / 2));
    const int am = std::abs(m);
    // The loop holds 2v, which stays an integer in both cases and is also the power of y that v
    // contributes.
    const int twice_vm = m < 0 ? 1 : 0;  // v runs over half-integers for m < 0
    for (int t_ = 0; t_ <= (l - am) / 2; ++t_) {
      for (int u = 0; u <= t_; ++u) {
        for (int twice_v = twice_vm; twice_v <= am; twice_v += 2) {
          const int sign_exponent = t_ + (twice_v - twice_vm) / 2;
          // For l = 2, m = 0 the terms are z^2 from t_ = 0, then -0.5 x^2 and -0.5 y^2 from t_ = 1
          // with u = 0 and 1.
          const double c = (sign_exponent % 2 ? -1.0 : 1.0) * std::pow(0.25, t_) * binomial(l, t_) *
                           binomial(l - t_, am + t_) * binomial(t_, u) * binomial(am, twice_v);
          const int a = 2 * t_ + am - 2 * u - twice_v;
          const int b = 2 * u + twice_v;
          const int cz = l - 2 * t_ - am;
          if (a < 0) continue;
          // Different pairs of u and v can reach the same monomial, so the terms are added up, not
          // assigned.
          t(row, index_of(l, a, b, cz)) += c;
        }
      }
    }
  }
  return t;
}

// What the three axes of a pair of primitives share.
struct PrimitivePair {
  double alpha, beta, p, half_p, root, decay;
  // Members are initialised in the order of their declaration, so p must stay declared ahead of
  // half_p, root and decay.
  PrimitivePair(double alpha_, double beta_)
      : alpha(alpha_), beta(beta_), p(alpha_ + beta_), half_p(0.5 / p), root(std::sqrt(M_PI / p)),
        decay(-alpha_ * beta_ / p) {}
};

// One-dimensional overlaps of x_A^i and x_B^j Gaussians by the Obara-Saika recursion.
void overlap_1d(const PrimitivePair& g, double a, double b, int la, int lb, double s[max_shell_l + 1][max_shell_l + 1]) {
  const double alpha = g.alpha, beta = g.beta, p = g.p, half_p = g.half_p;
  // P - A and P - B from the distance of the centres, not from P itself: exact for a
  // function with itself, and free of cancellation far from the origin.
  const double pa = beta * (b - a) / p, pb = alpha * (a - b) / p;
  // exp(0) is 1: centres level on this axis (often, in a small molecule) need no exp.
  s[0][0] = a == b ? g.root : g.root * std::exp(g.decay * (a - b) * (a - b));
  // Row i = 0 grows in j from pb; later rows grow in i from the rows above them, so each entry
  // read is already filled. On a shared centre pa and pb are 0, and s[1][1] comes to half_p *
  // s[0][0].
  for (int i = 0; i <= la; ++i) {
    for (int j = 0; j <= lb; ++j) {
      if (i == 0 && j == 0) continue;
      if (i > 0) {
        double v = pa * s[i - 1][j];
        if (i > 1) v += half_p * (i - 1) * s[i - 2][j];
        if (j > 0) v += half_p * j * s[i - 1][j - 1];
        s[i][j] = v;
      } else {
        double v = pb * s[i][j - 1];
        if (j > 1) v += half_p * (j - 1) * s[i][j - 2];
        s[i][j] = v;
      }
    }
  }
}

}  // namespace

// The order of the entries fixes the meaning of every Cartesian row and column here: index_of, the
// transforms and the overlap blocks all follow it, and a Cartesian shell's functions come out in
// it. The table is built once, so the returned reference stays valid.
const std::vector<std::array<int, 3>>& cartesian_components(int l) {
  static const std::vector<std::array<int, 3>> table[max_shell_l + 1] = {
      {{0, 0, 0}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}},
      {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {0, 1, 2}, {0, 2, 1},
       {1, 1, 1}},
      {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {3, 1, 0}, {3, 0, 1}, {1, 3, 0}, {0, 3, 1}, {1, 0, 3}, {0, 1, 3},
       {2, 2, 0}, {2, 0, 2}, {0, 2, 2}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2}},
      // The molden format stops at g; Psi4 and CFOUR write Cartesian h shells in the
      // order of their integral codes: x exponent falling, then y falling.
      {{5, 0, 0}, {4, 1, 0}, {4, 0, 1}, {3, 2, 0}, {3, 1, 1}, {3, 0, 2}, {2, 3, 0}, {2, 2, 1}, {2, 1, 2}, {2, 0, 3},
       {1, 4, 0}, {1, 3, 1}, {1, 2, 2}, {1, 1, 3}, {1, 0, 4}, {0, 5, 0}, {0, 4, 1}, {0, 3, 2}, {0, 2, 3}, {0, 1, 4},
       {0, 0, 5}},
  };
  if (l < 0 || l > max_shell_l) fail("", 0, "angular momentum beyond h");
  return table[l];
}

// Solves c r^l exp(-exponent r^2) = negligible for r by eight rounds of fixed-point iteration. For
// l = 0 the first round is already the answer: c = 1, exponent 1 and negligible 1e-10 give
// sqrt(23.03), about 4.8. Taking the logarithm of at least 1 keeps the power of r from shortening
// the reach. c is a magnitude: a negative one makes the logarithm NaN and the result 0.
double primitive_reach(double c, double exponent, int l, double negligible) {
  if (c == 0.0) return 0.0;
  double r = 1.0;
  for (int it = 0; it < 8; ++it) {
    const double arg = std::log(c / negligible) + l * std::log(std::max(r, 1.0));
    r = arg > 0 ? std::sqrt(arg / exponent) : 0.0;
  }
  return r;
}

Basis::Basis(const Wavefunction& molden) {
  for (const Shell& s : molden.shells) {
    if (s.l < 0 || s.l > max_shell_l) fail(molden.source, s.line, "shells beyond h are not computed");
    ShellData d;
    d.l = s.l;
    d.atom = s.atom;
    d.first = s.first;
    d.center = molden.atoms[s.atom].position;
    d.exponents = s.exponents;
    for (std::size_t k = 0; k < s.exponents.size(); ++k) {
      // The exponent-dependent part of a primitive's norm; the rest cancels when
      // each contracted function is normalised.
      d.weights.push_back(s.coefficients[k] * std::pow(s.exponents[k], (2.0 * s.l + 3.0) / 4.0));
    }
    const int ncart = (s.l + 1) * (s.l + 2) / 2;
    d.transform = s.spherical ? spherical_transform(s.l) : Matrix::Identity(ncart, ncart);
    // The transform is still unscaled here, so the diagonal holds the squared norm of each
    // function.
    const Matrix self = d.transform * cartesian_overlap(d, d) * d.transform.transpose();
    for (Eigen::Index f = 0; f < d.transform.rows(); ++f) {
      const double norm = std::sqrt(self(f, f));
      // Written as a negated test so that NaN, as from the root of a negative rounding residue, is
      // refused too.
      if (!(norm > 1e-150 && std::isfinite(norm) && std::isfinite(1.0 / norm))) {
        fail(molden.source, s.line, "the shell's primitives cancel out: it cannot be normalised");
      }
      d.transform.row(f) /= norm;
    }
    // size_ counts functions while the position of a shell's block comes from its first; overlap()
    // needs the two to agree, with the shells numbered consecutively from 0.
    size_ += static_cast<std::size_t>(d.transform.rows());
    shells_.push_back(std::move(d));
  }
}

// Takes the shells themselves, not indices, so that the constructor can call it on a shell not yet
// stored. Each pair of primitives fills one table per axis, and all component pairs are then
// products looked up in these.
Matrix Basis::cartesian_overlap(const ShellData& a, const ShellData& b) const {
  const auto& ca = cartesian_components(a.l);
  const auto& cb = cartesian_components(b.l);
  Matrix s = Matrix::Zero(static_cast<Eigen::Index>(ca.size()), static_cast<Eigen::Index>(cb.size()));
  double sx[max_shell_l + 1][max_shell_l + 1], sy[max_shell_l + 1][max_shell_l + 1], sz[max_shell_l + 1][max_shell_l + 1];
  for (std::size_t i = 0; i < a.exponents.size(); ++i) {
    for (std::size_t j = 0; j < b.exponents.size(); ++j) {
      const PrimitivePair g(a.exponents[i], b.exponents[j]);
      overlap_1d(g, a.center[0], b.center[0], a.l, b.l, sx);
      overlap_1d(g, a.center[1], b.center[1], a.l, b.l, sy);
      overlap_1d(g, a.center[2], b.center[2], a.l, b.l, sz);
      const double w = a.weights[i] * b.weights[j];
      for (std::size_t p = 0; p < ca.size(); ++p)
        for (std::size_t q = 0; q < cb.size(); ++q)
          s(p, q) += w * sx[ca[p][0]][cb[q][0]] * sy[ca[p][1]][cb[q][1]] * sz[ca[p][2]][cb[q][2]];
    }
  }
  return s;
}

Matrix Basis::overlap(int threads_wanted) const {
  // Left uninitialised: the blocks below and their transposes must together cover every element.
  Matrix s(size_, size_);
  // The shells' rows of blocks on the threads given; each block is the same whichever
  // thread computes it, and the rows write to blocks no other row writes.
  std::atomic<std::size_t> next{0};
  const auto rows = [&] {
    // The atomic counter hands each row to one thread. Later rows hold more blocks, so taking them
    // one at a time evens out the work.
    for (std::size_t i; (i = next++) < shells_.size();) {
      for (std::size_t j = 0; j <= i; ++j) {
        const ShellData& a = shells_[i];
        const ShellData& b = shells_[j];
        const Matrix block = a.transform * cartesian_overlap(a, b) * b.transform.transpose();
        s.block(a.first, b.first, block.rows(), block.cols()) = block;
        s.block(b.first, a.first, block.cols(), block.rows()) = block.transpose();
      }
    }
  };
  // Fewer than 64 shells stay on the calling thread; from there each thread must have at least 32,
  // so 100 shells use at most 3.
  const int threads = shells_.size() < 64 ? 1 : static_cast<int>(std::min<std::size_t>(shells_.size() / 32, static_cast<std::size_t>(width_of(threads_wanted))));
  if (threads > 1) share(threads, rows);
  else rows();
  return s;
}

// The contracted radial factor is common to all components of a shell, so the exponentials are
// summed once per point. Nothing is resized: out must already have the shell's rows and n columns.
void Basis::evaluate_shell(std::size_t index, const double* points, std::size_t n, Matrix& out,
                           std::size_t row) const {
  const ShellData& s = shells_[index];
  const auto& comps = cartesian_components(s.l);
  const Eigen::Index rows = s.transform.rows();
  double cart[(max_shell_l + 1) * (max_shell_l + 2) / 2];
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = points[3 * p] - s.center[0];
    const double dy = points[3 * p + 1] - s.center[1];
    const double dz = points[3 * p + 2] - s.center[2];
    const double r2 = dx * dx + dy * dy + dz * dz;
    double radial = 0.0;
    for (std::size_t k = 0; k < s.exponents.size(); ++k) radial += s.weights[k] * std::exp(-s.exponents[k] * r2);
    double px[max_shell_l + 1], py[max_shell_l + 1], pz[max_shell_l + 1];
    px[0] = py[0] = pz[0] = 1.0;
    // Running powers of each coordinate, so that a component costs only lookups and products.
    for (int k = 1; k <= s.l; ++k) {
      px[k] = px[k - 1] * dx;
      py[k] = py[k - 1] * dy;
      pz[k] = pz[k - 1] * dz;
    }
    for (std::size_t c = 0; c < comps.size(); ++c) cart[c] = radial * px[comps[c][0]] * py[comps[c][1]] * pz[comps[c][2]];
    for (Eigen::Index f = 0; f < rows; ++f) {
      double v = 0.0;
      for (std::size_t c = 0; c < comps.size(); ++c) v += s.transform(f, static_cast<Eigen::Index>(c)) * cart[c];
      out(static_cast<Eigen::Index>(row) + f, static_cast<Eigen::Index>(p)) = v;
    }
  }
}

}  // namespace smear::cube
