#pragma once

#include <cstdint>

namespace smear::smearix {

// Boltzmann constant in hartree per kelvin, as the single-precision 3.1668085e-6.
constexpr double boltzmann = 3.1668084830016596e-06;
// Convergence bound on the residual, as the single-precision 1e-8.
constexpr double tolerance = 9.99999993922529e-09;
constexpr int32_t newton_cycle_limit = 200;

// Finds the Fermi level `fermi_level` at which the Fermi-Dirac occupations of the n
// orbitals with energies eps[0..n-1] (hartree) at temperature T (kelvin) add up to N,
// and stores those occupations in f[0..n-1]. eps[N] must be readable (it holds 0.0
// past the last orbital). Requires 0 <= N <= n. Newton steps from the midpoint of
// orbitals N and N+1; a bisection takes over when Newton cannot go on. Prints the
// result line when `print` is set. Returns the number of cycles run.
int32_t fermismear(bool print, int32_t n, int32_t N, double T, const double* eps, double* f,
                   double& fermi_level);

}  // namespace smear::smearix
