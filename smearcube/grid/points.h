#pragma once

#include <vector>

#include "grid/grid.h"
#include "model/basis.h"

namespace smear::cube {

// The density at arbitrary points (x, y, z one after the other, bohr): the sum over the
// orbitals of weight times the orbital's value squared, as the grid computes it.
std::vector<double> density_at_points(const Basis& basis, const DensityOrbitals& orbitals,
                                      const std::vector<double>& xyz);

}  // namespace smear::cube
