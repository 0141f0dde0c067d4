#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/basis.h"
#include "grid/slab_scheduler.h"
#include "model/wavefunction.h"

namespace smear::cube {

// A regular grid: point (i, j, k) lies at origin + i axes[0] + j axes[1] + k axes[2].
struct Grid {
  Vec3 origin{};
  std::array<Vec3, 3> axes{};
  std::array<std::size_t, 3> counts{};

  std::size_t points() const { return counts[0] * counts[1] * counts[2]; }
  double volume_element() const;
  Vec3 point(std::size_t i, std::size_t j, std::size_t k) const;
};

// The atoms' extent plus `margin` on every side, with points `spacing` apart (bohr).
Grid default_grid(const Wavefunction& m, double spacing, double margin);

// Which density to put on the grid. The odd-electron densities (odd, unpaired,
// unpaired_nl), each named for the index it integrates to (N_D, n_U, n_U,nl), and the
// local correlation indices (i_nd, i_d) are made of natural orbitals
// (analysis/natural_orbitals.h), not of the file's orbitals.
enum class DensityKind { total, alpha, beta, spin, odd, unpaired, unpaired_nl, i_nd, i_d };

// n (1 - n) of a spin orbital, none within `noise` (at least 1e-10, how far rounding
// moves an occupation) of 0 or 1: the square root in I_D and I_T would make the noise of
// a full or empty orbital count.
inline double spin_fluctuation(double n, double noise) {
  const double off = std::max(noise, 1e-10);
  if (n < off || n > 1.0 - off) return 0.0;
  return n * (1.0 - n);
}

// Each density by the name --density takes and the report gives; those of natural
// orbitals with the weight of each natural orbital of occupation n, as a function and as
// the help writes it (the local correlation indices' weights are of spin orbitals, and
// leave out those within `noise` of 0 or 1).
struct DensityName {
  DensityKind kind;
  std::string_view name;
  std::string_view natural_weight;                     // empty: made of the file's orbitals
  double (*weight)(double n, double noise) = nullptr;  // the same weight; null for the file's orbitals
};
inline constexpr DensityName density_names[] = {
    {DensityKind::total, "total", ""},
    {DensityKind::alpha, "alpha", ""},
    {DensityKind::beta, "beta", ""},
    {DensityKind::spin, "spin", ""},
    {DensityKind::odd, "odd", "sum n (2-n) |chi|^2 (Takatsuka)", [](double n, double) { return n * (2.0 - n); }},
    {DensityKind::unpaired, "unpaired", "sum min(n, 2-n) |chi|^2 (Head-Gordon)",
     [](double n, double) { return std::min(n, 2.0 - n); }},
    {DensityKind::unpaired_nl, "unpaired-nl", "sum n^2 (2-n)^2 |chi|^2 (Head-Gordon)",
     [](double n, double) { return n * n * (2.0 - n) * (2.0 - n); }},
    {DensityKind::i_nd, "i-nd", "sum n (1-n)/2 |phi|^2 over spin orbitals (Matito)",
     [](double n, double noise) { return 0.5 * spin_fluctuation(n, noise); }},
    {DensityKind::i_d, "i-d", "sum [sqrt(n (1-n)) - 2 n (1-n)]/4 |phi|^2 over spin orbitals",
     [](double n, double noise) { return 0.25 * (std::sqrt(spin_fluctuation(n, noise)) - 2.0 * spin_fluctuation(n, noise)); }},
};
// Names the odd-electron densities had before they followed their index, with the
// name the same density has now.
struct RenamedDensity {
  std::string_view old_name;
  std::string_view name;
};
inline constexpr RenamedDensity renamed_densities[] = {{"odd-nl", "unpaired-nl"}};
constexpr const DensityName* find_density(std::string_view name) {
  for (const DensityName& d : density_names)
    if (d.name == name) return &d;
  return nullptr;
}
constexpr std::string_view density_name(DensityKind kind) {
  for (const DensityName& d : density_names)
    if (d.kind == kind) return d.name;
  return "total";
}
// Whether the density named so is made of natural orbitals.
constexpr bool natural_density(std::string_view name) {
  const DensityName* d = find_density(name);
  return d && d->weight;
}

// The orbitals that make a density and the weight of each: occupations, halved per
// spin in a restricted file, negated for beta in a spin density; orbitals of
// negligible weight are left out.
struct DensityOrbitals {
  Matrix coefficients;          // basis functions x orbitals
  std::vector<double> weights;  // one per orbital
};
DensityOrbitals density_orbitals(const Wavefunction& m, DensityKind kind);
// The orbitals of m weighted by weights[i] (one per orbital, from the first), those of
// negligible weight left out.
DensityOrbitals weighted_orbitals(const Wavefunction& m, const std::vector<double>& weights);

// Computes the density on up to `threads` threads of the budget, the calling one
// included, slabs (fixed first index) cut into tiles that the threads share, computed
// ahead of the writing as far as about 2^24 values, and returns its grid integral
// (summed in slab order, so that it does not depend on the number of threads).
// `started`, when given, runs on the calling thread once the other threads are at work
// (with one thread, before any) and before the first slab is written, for work that may
// go on beside them (the sink's file may be opened there); what it throws stops the grid
// and is thrown on. The calling thread writes the slabs in order and computes tiles
// while the next one to write is not ready.
double compute_density(const Basis& basis, const DensityOrbitals& orbitals, const Grid& grid, int threads,
                       SlabSink& sink, const std::function<void()>& started = {});

// Whether the grid uses 256-bit registers where the processor has them (it does unless
// told otherwise); the density is the same to the bit either way. Returns whether they
// are used from now on.
bool use_wide_registers(bool wanted);

}  // namespace smear::cube
