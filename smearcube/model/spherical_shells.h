#pragma once

#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// Programs that compute with spherical functions may still write Cartesian d, f, ...
// shells (TURBOMOLE, Molpro, xtb): every orbital then lies in the shell's spherical
// functions and has no part along the contaminants (x^2 + y^2 + z^2 for d, ...). When
// that holds for every orbital and every Cartesian shell from d up, those shells are
// read as spherical, with the orbitals' coefficients projected onto them, so that the
// populations that depend on the basis (Loewdin's) are over the calculation's own
// functions. The density and Mulliken's populations do not change. Returns the note
// for the report, or nothing when the file keeps its shells.
std::string read_spherical_shells(Wavefunction& m);

}  // namespace smear::cube
