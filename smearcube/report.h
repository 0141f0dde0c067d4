#pragma once

#include <string>

#include "basis.h"
#include "molden_model.h"
#include "populations.h"

namespace smear::cube {

// One line of orbital counts and occupation sums per spin.
std::string orbital_summary(const Molden& m);

// The basis in one line: atoms, shells, functions, spherical or Cartesian.
std::string basis_summary(const Molden& m, const Basis& b);

// The per-atom table of one density: element, index, Mulliken and Loewdin charges of
// electrons, and the Mulliken populations by shell type.
std::string population_table(const Molden& m, const Basis& b, const FunctionPopulations& p);

// Warnings for the highest orbital of each spin when it carries a weight above 1e-3:
// the orbital space is then too small for the temperature. Empty when there is none.
std::string occupation_warnings(const Molden& m);

}  // namespace smear::cube
