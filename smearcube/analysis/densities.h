#pragma once

#include <string>

#include "model/basis.h"
#include "model/wavefunction.h"

namespace smear::cube {

// The stored density a name picks: the record's full name ("Total CC Density") or its
// middle word ("CC", "SCF"; the total one before the spin one), in any case; nullptr
// when the file stores none of that name.
const StoredDensity* find_stored_density(const Wavefunction& m, const std::string& name);

// Puts the natural orbitals of a stored density in place of the file's orbitals:
// P = V diag(n) V^T with V^T S V = 1, every later stage then sees the density as
// occupations of orthonormal orbitals (one restricted set, most occupied first). Fails
// when the overlap is too near singular to orthogonalise.
void use_stored_density(Wavefunction& m, const StoredDensity& d, const Matrix& overlap);

}  // namespace smear::cube
