#pragma once

#include <cstdint>

namespace smear::smearix {

// The Fermi level solve of one spin (fermi::solve on eps[0..n-1], occupations into
// f[0..n-1], the level into `fermi_level`), followed by the result line when `print`
// is set. Returns the number of cycles run.
int32_t fermismear(bool print, int32_t n, int32_t N, double T, const double* eps, double* f,
                   double& fermi_level);

}  // namespace smear::smearix
