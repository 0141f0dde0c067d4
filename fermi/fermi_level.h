#pragma once

#include <cstdint>
#include <span>

namespace smear::fermi {

// Boltzmann constant in hartree per kelvin, as the single-precision 3.1668085e-6.
constexpr double boltzmann = 3.1668084830016596e-06;
// Convergence bound on the residual, as the single-precision 1e-8.
constexpr double tolerance = 9.99999993922529e-09;
constexpr int32_t newton_cycle_limit = 200;

struct Solution {
  double level = 0.0;   // the Fermi level, hartree
  int32_t cycles = 0;   // Newton cycles run, plus bisection steps when it took over
  std::span<const double> occupations;  // the first n entries of the caller's buffer
};

// Finds the Fermi level at which the Fermi-Dirac occupations of the orbitals with
// `energies` (hartree, orbital 1 first; n = energies.size()) at temperature T (kelvin)
// add up to N, and writes those occupations into occupations[0..n-1] (which must hold
// at least n entries; the rest is left alone). Newton steps from the midpoint of
// orbitals N and N+1, where an orbital past the last has energy 0.0; a bisection takes
// over when Newton cannot go on, so the level is finite for any input. Meant for
// 0 <= N <= n with ascending energies. Runs under flush-to-zero and allocates nothing.
Solution solve(std::span<const double> energies, int32_t N, double T, std::span<double> occupations);

}  // namespace smear::fermi
