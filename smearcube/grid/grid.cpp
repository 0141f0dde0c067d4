#include "grid/grid.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "numeric/thread_budget.h"

namespace smear::cube {

double Grid::volume_element() const {
  const Vec3& a = axes[0];
  const Vec3& b = axes[1];
  const Vec3& c = axes[2];
  return std::abs(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                  a[2] * (b[0] * c[1] - b[1] * c[0]));
}

Vec3 Grid::point(std::size_t i, std::size_t j, std::size_t k) const {
  Vec3 p = origin;
  for (int d = 0; d < 3; ++d)
    p[d] += static_cast<double>(i) * axes[0][d] + static_cast<double>(j) * axes[1][d] + static_cast<double>(k) * axes[2][d];
  return p;
}

Grid default_grid(const Wavefunction& m, double spacing, double margin) {
  Vec3 lo = m.atoms.front().position, hi = lo;
  for (const Atom& a : m.atoms) {
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], a.position[d]);
      hi[d] = std::max(hi[d], a.position[d]);
    }
  }
  Grid g;
  for (int d = 0; d < 3; ++d) {
    const double extent = hi[d] - lo[d] + 2.0 * margin;
    // Counts beyond any sensible grid are clamped here and refused by the caller.
    g.counts[d] = static_cast<std::size_t>(std::min(std::ceil(extent / spacing), 1e12)) + 1;
    // Centre the points on the molecule.
    g.origin[d] = 0.5 * (lo[d] + hi[d]) - 0.5 * spacing * static_cast<double>(g.counts[d] - 1);
    g.axes[d] = Vec3{0.0, 0.0, 0.0};
    g.axes[d][d] = spacing;
  }
  return g;
}

DensityOrbitals weighted_orbitals(const Wavefunction& m, const std::vector<double>& weights) {
  constexpr double negligible_weight = 1e-10;
  std::vector<std::size_t> chosen;
  DensityOrbitals d;
  for (std::size_t i = 0; i < weights.size() && i < m.orbitals.size(); ++i) {
    if (std::abs(weights[i]) < negligible_weight) continue;
    chosen.push_back(i);
    d.weights.push_back(weights[i]);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  d.coefficients.resize(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    d.coefficients.col(static_cast<Eigen::Index>(k)) =
        Eigen::Map<const Eigen::VectorXd>(m.orbitals[chosen[k]].coefficients.data(), n);
  return d;
}

DensityOrbitals density_orbitals(const Wavefunction& m, DensityKind kind) {
  const bool restricted = !m.has_beta();
  std::vector<double> weights;
  for (const Orbital& o : m.orbitals) {
    double w = o.occupation;
    const bool alpha = o.spin == Spin::alpha;
    switch (kind) {
      case DensityKind::total: break;
      case DensityKind::alpha: w = restricted ? 0.5 * w : (alpha ? w : 0.0); break;
      case DensityKind::beta: w = restricted ? 0.5 * w : (alpha ? 0.0 : w); break;
      case DensityKind::spin: w = restricted ? 0.0 : (alpha ? w : -w); break;
      default: throw std::invalid_argument("an odd-electron density is made of natural orbitals");
    }
    weights.push_back(w);
  }
  return weighted_orbitals(m, weights);
}

namespace {

// A batch is a patch of at most batch_points points of one slab (fixed first index),
// compact in the other two, so that few shells reach it; a tile is a row of batches
// across the whole last index, the unit of work a thread takes.
constexpr std::size_t batch_points = 256;
constexpr std::size_t batch_side = 16;  // along the last index

// What the evaluator needs of a shell, laid out for it: the reach of each primitive
// and the nonzero entries of the Cartesian-to-function transform.
struct GridShell {
  Vec3 center{};
  int l = 0;
  std::size_t first = 0, size = 0;
  double reach = 0.0;
  std::vector<double> exponents, weights, reach_of;  // per primitive
  std::vector<std::array<int, 3>> components;
  std::vector<std::size_t> term_begin;  // per function, into term_component / term_factor
  std::vector<int> term_component;
  std::vector<double> term_factor;
};

// The grid leaves a shell out of a batch beyond the reach (primitive_reach) of its
// primitives at shell_negligible, which keeps what the shells left out would have added
// below a billionth of the density even in its far tails, and a primitive out of a shell
// that is kept beyond a much smaller value.
constexpr double shell_negligible = 1e-12;
constexpr double primitive_negligible = 1e-18;

std::vector<GridShell> grid_shells(const Basis& basis) {
  std::vector<GridShell> out(basis.shell_count());
  for (std::size_t s = 0; s < basis.shell_count(); ++s) {
    GridShell& g = out[s];
    g.center = basis.shell_center(s);
    g.l = basis.shell_l(s);
    g.first = basis.shell_first(s);
    g.size = basis.shell_size(s);
    g.exponents = basis.shell_exponents(s);
    g.weights = basis.shell_weights(s);
    g.components = cartesian_components(g.l);
    const Matrix& t = basis.shell_transform(s);
    const double factor = t.cwiseAbs().maxCoeff();
    for (std::size_t k = 0; k < g.exponents.size(); ++k)
      g.reach_of.push_back(primitive_reach(std::abs(g.weights[k]) * factor, g.exponents[k], g.l, primitive_negligible));
    for (std::size_t k = 0; k < g.exponents.size(); ++k)
      g.reach = std::max(g.reach, primitive_reach(std::abs(g.weights[k]) * factor, g.exponents[k], g.l, shell_negligible));
    for (Eigen::Index f = 0; f < t.rows(); ++f) {
      g.term_begin.push_back(g.term_factor.size());
      for (Eigen::Index c = 0; c < t.cols(); ++c) {
        if (t(f, c) == 0.0) continue;
        g.term_component.push_back(static_cast<int>(c));
        g.term_factor.push_back(t(f, c));
      }
    }
    g.term_begin.push_back(g.term_factor.size());
  }
  return out;
}

struct Box {
  Vec3 lo, hi;
  // Squared distance from c to the box (0 inside).
  double distance2(const Vec3& c) const {
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      const double gap = c[d] < lo[d] ? lo[d] - c[d] : (c[d] > hi[d] ? c[d] - hi[d] : 0.0);
      d2 += gap * gap;
    }
    return d2;
  }
};

// The bounding box of the points (i, j, k) with j in [j0, j1), k in [k0, k1): that of
// the patch's four corners.
Box patch_box(const Grid& g, std::size_t i, std::size_t j0, std::size_t j1, std::size_t k0, std::size_t k1) {
  Box b{g.point(i, j0, k0), g.point(i, j0, k0)};
  for (const Vec3& p : {g.point(i, j1 - 1, k0), g.point(i, j0, k1 - 1), g.point(i, j1 - 1, k1 - 1)}) {
    for (int d = 0; d < 3; ++d) {
      b.lo[d] = std::min(b.lo[d], p[d]);
      b.hi[d] = std::max(b.hi[d], p[d]);
    }
  }
  return b;
}

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The orbitals as the evaluator reads them: one row of coefficients per basis function.
struct GridOrbitals {
  RowMatrix coefficients;  // basis functions x orbitals
  std::vector<double> weights;
};

// Per-thread work space, kept across batches so that nothing is allocated per batch.
struct Scratch {
  std::vector<std::size_t> tile_shells, shells;
  std::vector<double> x, y, z, dx, dy, dz, r2, radial, powers, cart, row, rho;
  std::vector<double> values;        // function values, packed for the density kernel
  std::vector<double> coefficients;  // the functions' orbital coefficients, packed likewise
};

// The density from the function values: rho(p) = sum_i w_i phi_i(p)^2 with phi_i(p) =
// sum_f v(p, f) c(f, i). Every sum runs in one fixed order, f = 0, 1, ... inside phi and
// i = 0, 1, ... outside, whatever the vector width and the blocking, so that the density
// is the same to the bit on every machine.
//
// The kernel reads both operands in the order it uses them: the values in blocks of
// point_block points, v(p, f) at (p / point_block * nf + f) * point_block + p %
// point_block; the coefficients in blocks of NO orbitals, c(f, i) for i < nb * NO at
// (i / NO * nf + f) * NO + i % NO, and the remaining orbitals one by one after them.
// NO orbitals times point_block points (W doubles to a register, PV registers) stay in
// registers over the sum on f.
constexpr std::size_t point_block = 8;
constexpr std::size_t chunk_blocks = 4;  // point blocks that share one pass over a block of orbitals

// (An alias template would drop the attribute; a member typedef keeps it.)
template <int W>
struct VecOf {
  typedef double type __attribute__((vector_size(8 * W)));
};
template <int W>
using Vec = typename VecOf<W>::type;

template <int W, int PV, int NO>
__attribute__((always_inline)) inline void orbital_block(const double* v, std::size_t nf, const double* c,
                                                         const double* w, double* rho) {
  Vec<W> acc[PV][NO] = {};
  for (std::size_t f = 0; f < nf; ++f) {
    Vec<W> x[PV];
#pragma GCC unroll 8
    for (int q = 0; q < PV; ++q) std::memcpy(&x[q], v + f * point_block + static_cast<std::size_t>(q * W), sizeof x[q]);
    const double* cf = c + f * NO;
#pragma GCC unroll 8
    for (int o = 0; o < NO; ++o) {
      const double b = cf[o];
#pragma GCC unroll 8
      for (int q = 0; q < PV; ++q) acc[q][o] += x[q] * b;
    }
  }
  Vec<W> r[PV];
#pragma GCC unroll 8
  for (int q = 0; q < PV; ++q) std::memcpy(&r[q], rho + q * W, sizeof r[q]);
#pragma GCC unroll 8
  for (int o = 0; o < NO; ++o)
#pragma GCC unroll 8
    for (int q = 0; q < PV; ++q) r[q] += acc[q][o] * w[o] * acc[q][o];
#pragma GCC unroll 8
  for (int q = 0; q < PV; ++q) std::memcpy(rho + q * W, &r[q], sizeof r[q]);
}

template <int W, int PV, int NO>
__attribute__((always_inline)) inline void density_kernel(const double* v, std::size_t nf, const double* c,
                                                          std::size_t no, const double* w, std::size_t blocks,
                                                          double* rho) {
  static_assert(W * PV == point_block && sizeof(Vec<W>) == 8 * W);
  const std::size_t nb = no / NO;
  std::fill(rho, rho + blocks * point_block, 0.0);
  for (std::size_t b0 = 0; b0 < blocks; b0 += chunk_blocks) {
    const std::size_t b1 = std::min(blocks, b0 + chunk_blocks);
    for (std::size_t ib = 0; ib < nb; ++ib)
      for (std::size_t b = b0; b < b1; ++b)
        orbital_block<W, PV, NO>(v + b * nf * point_block, nf, c + ib * nf * NO, w + ib * NO, rho + b * point_block);
    for (std::size_t i = nb * NO; i < no; ++i)
      for (std::size_t b = b0; b < b1; ++b)
        orbital_block<W, PV, 1>(v + b * nf * point_block, nf, c + nb * NO * nf + (i - nb * NO) * nf, w + i,
                                rho + b * point_block);
  }
}

// The points of one batch: rows x cols points (j, k) of slab i, the last index fastest.
// On a grid with axes along x, y and z a point is (x0, y[j], z[k]) and every Gaussian
// factorises into one exponential per direction; otherwise each point is given whole.
struct Batch {
  Box box;
  std::size_t rows = 0, cols = 0, n = 0;
  bool separable = false;
  double x0 = 0.0;
};

// The Cartesian components of shell g at the points of a separable batch (one x, a
// rows x cols block of y and z) into s.cart, from the radial part summed in `radial`.
__attribute__((always_inline)) inline void cartesian_separable(const GridShell& g, const Batch& b, Scratch& s,
                                                               double gap2, std::size_t l1, double* radial) {
  const std::size_t n = b.n;
  const std::size_t nj = b.rows, nk = b.cols;
  const double X = b.x0 - g.center[0];
  double* Y = s.dy.data();
  double* Z = s.dz.data();
  for (std::size_t j = 0; j < nj; ++j) Y[j] = s.y[j] - g.center[1];
  for (std::size_t k = 0; k < nk; ++k) Z[k] = s.z[k] - g.center[2];
  double* ey = s.r2.data();
  double* ez = ey + nj;
  for (std::size_t q = 0; q < g.exponents.size(); ++q) {
    if (gap2 > g.reach_of[q] * g.reach_of[q]) continue;
    const double a = -g.exponents[q];
    const double ex = g.weights[q] * std::exp(a * (X * X));
    for (std::size_t j = 0; j < nj; ++j) ey[j] = ex * std::exp(a * (Y[j] * Y[j]));
    for (std::size_t k = 0; k < nk; ++k) ez[k] = std::exp(a * (Z[k] * Z[k]));
    for (std::size_t j = 0; j < nj; ++j) {
      double* r = radial + j * nk;
      const double t = ey[j];
      for (std::size_t k = 0; k < nk; ++k) r[k] += t * ez[k];
    }
  }
  // Powers of X (scalars), of Y (rows of nj) and of Z (rows of nk) up to l.
  double px[16];
  double* py = s.powers.data();
  double* pz = py + l1 * nj;
  px[0] = 1.0;
  for (std::size_t j = 0; j < nj; ++j) py[j] = 1.0;
  for (std::size_t k = 0; k < nk; ++k) pz[k] = 1.0;
  for (std::size_t e = 1; e < l1; ++e) {
    px[e] = px[e - 1] * X;
    for (std::size_t j = 0; j < nj; ++j) py[e * nj + j] = py[(e - 1) * nj + j] * Y[j];
    for (std::size_t k = 0; k < nk; ++k) pz[e * nk + k] = pz[(e - 1) * nk + k] * Z[k];
  }
  for (std::size_t c = 0; c < g.components.size(); ++c) {
    const double ax = px[g.components[c][0]];
    const double* ay = py + static_cast<std::size_t>(g.components[c][1]) * nj;
    const double* az = pz + static_cast<std::size_t>(g.components[c][2]) * nk;
    double* out = s.cart.data() + c * n;
    for (std::size_t j = 0; j < nj; ++j) {
      const double t = ax * ay[j];
      const double* r = radial + j * nk;
      double* o = out + j * nk;
      for (std::size_t k = 0; k < nk; ++k) o[k] = r[k] * t * az[k];
    }
  }
}

// The same at points anywhere.
__attribute__((always_inline)) inline void cartesian_general(const GridShell& g, const Batch& b, Scratch& s, double gap2,
                                                             std::size_t l1, double* radial) {
  const std::size_t n = b.n;
  for (std::size_t p = 0; p < n; ++p) {
    s.dx[p] = s.x[p] - g.center[0];
    s.dy[p] = s.y[p] - g.center[1];
    s.dz[p] = s.z[p] - g.center[2];
    s.r2[p] = s.dx[p] * s.dx[p] + s.dy[p] * s.dy[p] + s.dz[p] * s.dz[p];
  }
  for (std::size_t q = 0; q < g.exponents.size(); ++q) {
    if (gap2 > g.reach_of[q] * g.reach_of[q]) continue;
    const double w = g.weights[q], a = -g.exponents[q];
    for (std::size_t p = 0; p < n; ++p) radial[p] += w * std::exp(a * s.r2[p]);
  }
  double* px = s.powers.data();
  double* py = px + l1 * n;
  double* pz = py + l1 * n;
  for (std::size_t p = 0; p < n; ++p) px[p] = py[p] = pz[p] = 1.0;
  for (std::size_t e = 1; e < l1; ++e) {
    for (std::size_t p = 0; p < n; ++p) {
      px[e * n + p] = px[(e - 1) * n + p] * s.dx[p];
      py[e * n + p] = py[(e - 1) * n + p] * s.dy[p];
      pz[e * n + p] = pz[(e - 1) * n + p] * s.dz[p];
    }
  }
  for (std::size_t c = 0; c < g.components.size(); ++c) {
    const double* ax = px + static_cast<std::size_t>(g.components[c][0]) * n;
    const double* ay = py + static_cast<std::size_t>(g.components[c][1]) * n;
    const double* az = pz + static_cast<std::size_t>(g.components[c][2]) * n;
    double* out = s.cart.data() + c * n;
    for (std::size_t p = 0; p < n; ++p) out[p] = radial[p] * ax[p] * ay[p] * az[p];
  }
}

// The shell's functions from its Cartesian components, as functions [col, col + size) of
// the nf in s.values, in blocks of point_block points.
__attribute__((always_inline)) inline void contract_functions(const GridShell& g, Scratch& s, std::size_t n,
                                                              std::size_t nf, std::size_t col) {
  const std::size_t blocks = (n + point_block - 1) / point_block;
  double* row = s.row.data();
  for (std::size_t p = n; p < blocks * point_block; ++p) row[p] = 0.0;
  for (std::size_t f = 0; f < g.size; ++f) {
    for (std::size_t p = 0; p < n; ++p) row[p] = 0.0;
    for (std::size_t t = g.term_begin[f]; t < g.term_begin[f + 1]; ++t) {
      const double c = g.term_factor[t];
      const double* in = s.cart.data() + static_cast<std::size_t>(g.term_component[t]) * n;
      for (std::size_t p = 0; p < n; ++p) row[p] += c * in[p];
    }
    for (std::size_t b = 0; b < blocks; ++b)
      std::memcpy(s.values.data() + (b * nf + col + f) * point_block, row + b * point_block, point_block * sizeof(double));
  }
}

// The values of shell g's functions at the points of the batch, as functions [col, col +
// size) of the nf in s.values. Primitives beyond their reach of the batch's box are left out.
__attribute__((always_inline)) inline void evaluate(const GridShell& g, const Batch& b, Scratch& s, std::size_t nf,
                                                    std::size_t col) {
  const std::size_t n = b.n;
  const double gap2 = b.box.distance2(g.center);
  const std::size_t l1 = static_cast<std::size_t>(g.l) + 1;
  double* radial = s.radial.data();
  for (std::size_t p = 0; p < n; ++p) radial[p] = 0.0;
  if (b.separable) cartesian_separable(g, b, s, gap2, l1, radial);
  else cartesian_general(g, b, s, gap2, l1, radial);
  contract_functions(g, s, n, nf, col);
}

// Density at the points of one batch, from the shells in s.tile_shells that reach the
// batch's box, into s.rho.
template <int W, int PV, int NO>
__attribute__((always_inline)) inline void batch_density(const std::vector<GridShell>& shells,
                                                         const GridOrbitals& orb, const Batch& b, Scratch& s) {
  s.shells.clear();
  std::size_t nf = 0;
  for (std::size_t sh : s.tile_shells) {
    const GridShell& g = shells[sh];
    if (b.box.distance2(g.center) > g.reach * g.reach) continue;
    s.shells.push_back(sh);
    nf += g.size;
  }
  const Eigen::Index no = orb.coefficients.cols();
  if (nf == 0 || no == 0) {
    std::fill(s.rho.begin(), s.rho.begin() + static_cast<std::ptrdiff_t>(b.n), 0.0);
    return;
  }
  const std::size_t blocks = (b.n + point_block - 1) / point_block;
  const std::size_t nb = static_cast<std::size_t>(no) / NO;
  s.values.resize(blocks * point_block * nf);
  s.coefficients.resize(nf * static_cast<std::size_t>(no));
  std::size_t col = 0;
  for (std::size_t sh : s.shells) {
    const GridShell& g = shells[sh];
    evaluate(g, b, s, nf, col);
    for (std::size_t f = 0; f < g.size; ++f, ++col) {
      const double* c = orb.coefficients.row(static_cast<Eigen::Index>(g.first + f)).data();
      for (std::size_t ib = 0; ib < nb; ++ib)
        std::memcpy(s.coefficients.data() + (ib * nf + col) * NO, c + ib * NO, NO * sizeof(double));
      for (std::size_t i = nb * NO; i < static_cast<std::size_t>(no); ++i)
        s.coefficients[nb * NO * nf + (i - nb * NO) * nf + col] = c[i];
    }
  }
  density_kernel<W, PV, NO>(s.values.data(), nf, s.coefficients.data(), static_cast<std::size_t>(no),
                            orb.weights.data(), blocks, s.rho.data());
}

void batch_density_sse2(const std::vector<GridShell>& shells, const GridOrbitals& orb, const Batch& b, Scratch& s) {
  batch_density<2, 4, 3>(shells, orb, b, s);
}

__attribute__((target("avx"))) void batch_density_avx(const std::vector<GridShell>& shells, const GridOrbitals& orb,
                                                      const Batch& b, Scratch& s) {
  batch_density<4, 2, 6>(shells, orb, b, s);
}

bool avx_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
bool wide_registers = avx_available();

}  // namespace

bool use_wide_registers(bool wanted) {
  wide_registers = wanted && avx_available();
  return wide_registers;
}

namespace {

struct Layout {
  std::size_t batch_rows = 1, batch_cols = 1;  // along the second and the last index
  std::size_t tiles_per_slab = 1;
  bool separable = false;  // axes along x, y and z
};

Layout layout_of(const Grid& grid) {
  Layout l;
  l.batch_cols = std::min(grid.counts[2], batch_side);
  l.batch_rows = std::max<std::size_t>(1, batch_points / l.batch_cols);
  l.tiles_per_slab = (grid.counts[1] + l.batch_rows - 1) / l.batch_rows;
  l.separable = true;
  for (int d = 0; d < 3; ++d)
    for (int e = 0; e < 3; ++e)
      if (d != e && grid.axes[d][e] != 0.0) l.separable = false;
  return l;
}

// One tile: rows [j0, j1) of slab i, every point of the last index, into `values` (the
// slab's, last index fastest).
void tile_density(const std::vector<GridShell>& shells, const GridOrbitals& orb, const Grid& grid, const Layout& l,
                  std::size_t i, std::size_t j0, Scratch& s, double* values) {
  const std::size_t nz = grid.counts[2];
  const std::size_t j1 = std::min(grid.counts[1], j0 + l.batch_rows);
  const Box tile = patch_box(grid, i, j0, j1, 0, nz);
  s.tile_shells.clear();
  for (std::size_t sh = 0; sh < shells.size(); ++sh)
    if (tile.distance2(shells[sh].center) <= shells[sh].reach * shells[sh].reach) s.tile_shells.push_back(sh);
  const bool separable = l.separable;
  for (std::size_t k0 = 0; k0 < nz; k0 += l.batch_cols) {
    const std::size_t k1 = std::min(nz, k0 + l.batch_cols);
    Batch b;
    b.box = patch_box(grid, i, j0, j1, k0, k1);
    b.rows = j1 - j0;
    b.cols = k1 - k0;
    b.n = b.rows * b.cols;
    b.separable = separable;
    if (separable) {
      b.x0 = grid.point(i, j0, k0)[0];
      for (std::size_t j = j0; j < j1; ++j) s.y[j - j0] = grid.point(i, j, k0)[1];
      for (std::size_t k = k0; k < k1; ++k) s.z[k - k0] = grid.point(i, j0, k)[2];
    } else {
      std::size_t p = 0;
      for (std::size_t j = j0; j < j1; ++j) {
        for (std::size_t k = k0; k < k1; ++k, ++p) {
          const Vec3 r = grid.point(i, j, k);
          s.x[p] = r[0];
          s.y[p] = r[1];
          s.z[p] = r[2];
        }
      }
    }
    if (wide_registers) batch_density_avx(shells, orb, b, s);
    else batch_density_sse2(shells, orb, b, s);
    std::size_t p = 0;
    for (std::size_t j = j0; j < j1; ++j)
      for (std::size_t k = k0; k < k1; ++k, ++p) values[j * nz + k] = s.rho[p];
  }
}

void size_scratch(Scratch& s, const std::vector<GridShell>& shells) {
  int lmax = 0;
  for (const GridShell& g : shells) lmax = std::max(lmax, g.l);
  const std::size_t l1 = static_cast<std::size_t>(lmax) + 1;
  for (auto* v : {&s.x, &s.y, &s.z, &s.dx, &s.dy, &s.dz, &s.radial, &s.row, &s.rho}) v->resize(batch_points);
  s.r2.resize(2 * batch_points);
  s.powers.resize(3 * l1 * (batch_points + 1));
  s.cart.resize(l1 * (l1 + 1) / 2 * batch_points);
}

}  // namespace

double compute_density(const Basis& basis, const DensityOrbitals& orbitals, const Grid& grid, int threads,
                       SlabSink& sink, const std::function<void()>& started) {
  const std::vector<GridShell> shells = grid_shells(basis);
  const GridOrbitals orb{orbitals.coefficients, orbitals.weights};
  const Layout layout = layout_of(grid);
  SlabWork work;
  work.slabs = grid.counts[0];
  work.values_per_slab = grid.counts[1] * grid.counts[2];
  work.tiles_per_slab = layout.tiles_per_slab;
  // Each thread its own scratch, sized once.
  work.worker = [&]() -> TileFunction {
    auto scratch = std::make_shared<Scratch>();
    size_scratch(*scratch, shells);
    return [&, scratch](std::size_t slab, std::size_t tile, double* values) {
      tile_density(shells, orb, grid, layout, slab, tile * layout.batch_rows, *scratch, values);
    };
  };
  double integral = 0.0;
  for (double sum : schedule_slabs(work, threads, sink, started)) integral += sum * grid.volume_element();
  return integral;
}

}  // namespace smear::cube
