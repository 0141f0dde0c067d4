/*
 * Builds a regular grid around a molecule, picks and weights the orbitals that make up a chosen
 * density, and evaluates that density on several threads. The work unit is a slab, all points that
 * share one first index, cut into batches so that shells too far from a batch are skipped. Workers
 * compute and format slabs in whatever order they finish, while the calling thread writes them
 * strictly by index and adds up the integral. Both sides meet in a ring of slots guarded by one
 * mutex, and the first index of the grid must therefore be the slowest in the output.
 */
#include "grid.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace smear::cube {

// The absolute triple product of the axes, so skewed axes work and left-handed ones still give a
// positive volume.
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

// Needs at least one atom and a positive spacing. The box is rounded up to whole steps: atoms from
// 0 to 4.1 with margin 3 and spacing 0.5 give extent 10.1, 21 steps and 22 points from -3.2 to
// 7.3, slightly more than the margin on each side.
Grid default_grid(const Molden& m, double spacing, double margin) {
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

// Without beta orbitals each occupation stands for both spins, so an occupation of 2 gives weight
// 1 for alpha or beta and 0 for spin. Column k of the coefficients belongs to weights[k], and each
// chosen orbital must hold basis_size coefficients, since the map reads that many unchecked.
DensityOrbitals density_orbitals(const Molden& m, DensityKind kind) {
  constexpr double negligible_weight = 1e-10;
  const bool restricted = !m.has_beta();
  std::vector<std::size_t> chosen;
  std::vector<double> weights;
  for (std::size_t i = 0; i < m.orbitals.size(); ++i) {
    const Orbital& o = m.orbitals[i];
    double w = o.occupation;
    const bool alpha = o.spin == Spin::alpha;
    switch (kind) {
      case DensityKind::total: break;
      case DensityKind::alpha: w = restricted ? 0.5 * w : (alpha ? w : 0.0); break;
      case DensityKind::beta: w = restricted ? 0.5 * w : (alpha ? 0.0 : w); break;
      case DensityKind::spin: w = restricted ? 0.0 : (alpha ? w : -w); break;
    }
    // Compared by magnitude because beta orbitals carry negative weights in a spin density.
    if (std::abs(w) < negligible_weight) continue;
    chosen.push_back(i);
    weights.push_back(w);
  }
  DensityOrbitals d;
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  d.coefficients.resize(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    d.coefficients.col(static_cast<Eigen::Index>(k)) =
        Eigen::Map<const Eigen::VectorXd>(m.orbitals[chosen[k]].coefficients.data(), n);
  d.weights = std::move(weights);
  return d;
}

namespace {

constexpr std::size_t batch_points = 256;

// Per-thread work space, kept across batches so that nothing is allocated per batch.
struct Scratch {
  std::vector<double> xyz;
  std::vector<std::size_t> shells;
  // Row r of both values and coefficients belongs to basis function functions[r].
  std::vector<Eigen::Index> functions;
  Matrix values;        // significant functions x points
  Matrix coefficients;  // significant functions x orbitals
  Matrix orbitals;      // orbitals x points
};

// Density at the points of one batch.
void batch_density(const Basis& basis, const DensityOrbitals& orb, Scratch& s, std::size_t n, double* out) {
  // Shells that reach the batch's bounding box.
  Vec3 lo{s.xyz[0], s.xyz[1], s.xyz[2]}, hi = lo;
  for (std::size_t p = 1; p < n; ++p)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], s.xyz[3 * p + d]);
      hi[d] = std::max(hi[d], s.xyz[3 * p + d]);
    }
  s.shells.clear();
  s.functions.clear();
  for (std::size_t sh = 0; sh < basis.shell_count(); ++sh) {
    const Vec3& c = basis.shell_center(sh);
    double d2 = 0.0;
    for (int d = 0; d < 3; ++d) {
      // Distance to the box along one direction: for a box from 2 to 5, a centre at 1 gives 1, at
      // 7 gives 2 and at 3 gives 0.
      const double gap = c[d] < lo[d] ? lo[d] - c[d] : (c[d] > hi[d] ? c[d] - hi[d] : 0.0);
      d2 += gap * gap;
    }
    const double reach = basis.shell_reach(sh);
    if (d2 > reach * reach) continue;
    s.shells.push_back(sh);
    for (std::size_t f = 0; f < basis.shell_size(sh); ++f)
      s.functions.push_back(static_cast<Eigen::Index>(basis.shell_first(sh) + f));
  }
  // The zeros must be written, because the slab's buffer is reused and still holds an earlier
  // slab.
  if (s.functions.empty() || orb.weights.empty()) {
    std::fill(out, out + n, 0.0);
    return;
  }
  const Eigen::Index nf = static_cast<Eigen::Index>(s.functions.size());
  const Eigen::Index no = orb.coefficients.cols();
  s.values.resize(nf, static_cast<Eigen::Index>(n));
  std::size_t row = 0;
  for (std::size_t sh : s.shells) {
    // Shells are visited in the order that filled s.functions, which keeps these rows in step with
    // the coefficient rows below.
    basis.evaluate_shell(sh, s.xyz.data(), n, s.values, row);
    row += basis.shell_size(sh);
  }
  s.coefficients.resize(nf, no);
  for (Eigen::Index f = 0; f < nf; ++f) s.coefficients.row(f) = orb.coefficients.row(s.functions[static_cast<std::size_t>(f)]);
  s.orbitals.noalias() = s.coefficients.transpose() * s.values;
  for (std::size_t p = 0; p < n; ++p) {
    double rho = 0.0;
    for (Eigen::Index i = 0; i < no; ++i) {
      const double v = s.orbitals(i, static_cast<Eigen::Index>(p));
      rho += orb.weights[static_cast<std::size_t>(i)] * v * v;
    }
    out[p] = rho;
  }
}

}  // namespace

namespace {

// Slab i uses slot i % window. A worker fills values, text and sum without the lock, then sets
// ready under it; the writer reads them only after seeing ready.
struct SlabSlot {
  std::size_t slab = 0;
  bool ready = false;
  double sum = 0.0;
  std::vector<double> values;
  std::string text;
};

void slab_density(const Basis& basis, const DensityOrbitals& orbitals, const Grid& grid, std::size_t i,
                  Scratch& s, std::vector<double>& values) {
  const std::size_t nz = grid.counts[2];
  const std::size_t per_slab = grid.counts[1] * nz;
  values.resize(per_slab);
  for (std::size_t first = 0; first < per_slab; first += batch_points) {
    const std::size_t n = std::min(batch_points, per_slab - first);
    s.xyz.resize(3 * n);
    for (std::size_t p = 0; p < n; ++p) {
      // Splits the flat index with the last index fastest: with nz = 10, point 37 is j = 3, k = 7.
      const Vec3 r = grid.point(i, (first + p) / nz, (first + p) % nz);
      for (int d = 0; d < 3; ++d) s.xyz[3 * p + d] = r[d];
    }
    batch_density(basis, orbitals, s, n, values.data() + first);
  }
}

}  // namespace

double compute_density(const Basis& basis, const DensityOrbitals& orbitals, const Grid& grid, int threads,
                       SlabSink& sink) {
  const std::size_t slabs = grid.counts[0];
  // Needs at least one thread. With 4 threads there are 8 slots, so slab 8 reuses slot 0 and waits
  // until slab 0 is written.
  const std::size_t window = 2 * static_cast<std::size_t>(threads);
  std::vector<SlabSlot> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next slab to compute
  std::size_t written = 0;  // slabs written so far
  std::exception_ptr failure;

  auto worker = [&] {
    Scratch scratch;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex);
        // A slab may start only when its slot has been written out.
        changed.wait(lock, [&] { return next >= slabs || next < written + window || failure; });
        if (next >= slabs || failure) return;
        i = next++;
      }
      SlabSlot& slot = slots[i % window];
      try {
        slab_density(basis, orbitals, grid, i, scratch, slot.values);
        double sum = 0.0;
        for (double v : slot.values) sum += v;
        slot.sum = sum;
        sink.format(slot.values, slot.text);
      } catch (...) {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        slot.slab = i;
        slot.ready = true;
      }
      // Workers and the writer wait on the same condition variable, so waking just one could pick
      // a thread that cannot proceed.
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);

  double integral = 0.0;
  for (std::size_t i = 0; i < slabs; ++i) {
    SlabSlot& slot = slots[i % window];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return (slot.ready && slot.slab == i) || failure; });
      if (failure) break;
    }
    try {
      sink.write(i, slot.text);
    } catch (...) {
      std::lock_guard lock(mutex);
      failure = std::current_exception();
      break;
    }
    // Must come before written is raised, after which a worker may overwrite this slot.
    integral += slot.sum * grid.volume_element();
    {
      std::lock_guard lock(mutex);
      slot.ready = false;
      ++written;
    }
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    if (!failure && written < slabs) failure = std::make_exception_ptr(std::runtime_error("grid stopped"));
    next = slabs;  // no more work for anyone
  }
  changed.notify_all();
  // Workers hold references to the locals here, and destroying a joinable thread ends the program,
  // so all are joined before any exception leaves.
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  return integral;
}

}  // namespace smear::cube
