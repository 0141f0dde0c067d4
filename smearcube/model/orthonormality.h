#pragma once

#include <vector>

#include "model/basis.h"
#include "model/wavefunction.h"

namespace smear::cube {

// The largest deviation of C^T S C from the unit matrix over the orbitals of one spin
// (0 when the spin has no orbitals, infinite when it is not finite), their coefficients
// scaled by `factors` (one per basis function) when given; on up to `threads` threads
// of the budget (0: all of it).
double orthonormality_error(const Wavefunction& m, const Matrix& overlap, Spin spin, const std::vector<double>& factors = {},
                            int threads = 0);
// The larger of the two spins'.
double max_orthonormality_error(const Wavefunction& m, const Matrix& overlap, const std::vector<double>& factors = {},
                                int threads = 0);

}  // namespace smear::cube
