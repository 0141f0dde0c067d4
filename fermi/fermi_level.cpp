#include "fermi_level.h"

#include <cassert>
#include <cfloat>
#include <cmath>

#include "fp_mode_guard.h"

namespace smear::fermi {
namespace {

constexpr double cutoff = 50.0;
constexpr double bracket_width = 800.0;  // in kT, beyond every finite energy

struct Sums {
  double occupation = 0.0;
  double derivative = 0.0;
};

// Occupations at the level ef, with their sum and the sum of their derivatives.
Sums occupations(int32_t n, double kT, const double* eps, double* f, double ef) {
  Sums s;
  for (int32_t i = 0; i < n; ++i) {
    const double x = (eps[i] - ef) / kT;
    double fi = 0.0;
    double di = 0.0;
    if (x < cutoff) {
      const double e = std::exp(x);
      fi = 1.0 / (1.0 + e);
      di = e / ((kT * (1.0 + e)) * (1.0 + e));
    }
    f[i] = fi;
    s.occupation += fi;
    s.derivative += di;
  }
  return s;
}

double clamp_finite(double v) {
  if (v > DBL_MAX) return DBL_MAX;
  if (v < -DBL_MAX) return -DBL_MAX;
  return v;
}

// Bisection between brackets well outside every finite energy; counts its steps.
double bisect(int32_t n, int32_t N, double kT, const double* eps, double* f, int32_t& steps) {
  double lowest = 0.0, highest = 0.0;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    if (!std::isfinite(eps[i])) continue;
    if (!any || eps[i] < lowest) lowest = eps[i];
    if (!any || eps[i] > highest) highest = eps[i];
    any = true;
  }
  double lo = any ? clamp_finite(lowest - bracket_width * kT) : 0.0;
  double hi = any ? clamp_finite(highest + bracket_width * kT) : 0.0;
  double mid = 0.0;
  for (;;) {
    mid = lo * 0.5 + hi * 0.5;
    ++steps;
    const double r = static_cast<double>(N) - occupations(n, kT, eps, f, mid).occupation;
    if (std::fabs(r) <= tolerance || !(lo < mid && mid < hi)) break;
    if (r > 0) lo = mid;
    else hi = mid;
  }
  return mid;
}

// The energy of orbital i + 1; past the last orbital it is 0.0, the value the empty
// slot after the orbitals holds in smearix's run state, so that a channel whose every
// orbital is filled starts at half its highest energy.
double energy_or_zero(const double* eps, int32_t n, int32_t i) { return i >= 0 && i < n ? eps[i] : 0.0; }

}  // namespace

Solution solve(std::span<const double> energies, int32_t N, double T, std::span<double> occupations_out) {
  assert(occupations_out.size() >= energies.size());
  const FpModeGuard fp_mode;
  const int32_t n = static_cast<int32_t>(energies.size());
  const double* eps = energies.data();
  double* f = occupations_out.data();
  const double kT = T * boltzmann;
  // With no electron there is no orbital N; start at orbital 1 instead.
  double ef = N <= 0 ? energy_or_zero(eps, n, 0) : (energy_or_zero(eps, n, N - 1) + energy_or_zero(eps, n, N)) * 0.5;
  int32_t cycles = 0;
  bool fallback = !std::isfinite(ef);
  while (!fallback) {
    ++cycles;
    const Sums s = occupations(n, kT, eps, f, ef);
    const double r = static_cast<double>(N) - s.occupation;
    if (s.derivative == 0.0) {
      // No orbital near the level: done if the count is already met, else bisect.
      fallback = !(std::fabs(r) <= tolerance);
      break;
    }
    ef = ef + r / s.derivative;
    if (!std::isfinite(ef)) fallback = true;
    else if (!(std::fabs(r) > tolerance)) break;
    else if (cycles >= newton_cycle_limit) fallback = true;
  }
  if (fallback) ef = bisect(n, N, kT, eps, f, cycles);
  return {ef, cycles, occupations_out.first(energies.size())};
}

}  // namespace smear::fermi
