#pragma once

#include <string>

#include "formats/line_source.h"
#include "model/conventions.h"
#include "formats/read.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Reads a formatted checkpoint file (.fchk, .fch) of Gaussian, Q-Chem, Psi4, OCC or
// MOKIT. Every record is read or skipped by its declared count; none but the basis,
// the atoms and the alpha orbitals is required. sp shells become an s and a p shell,
// the sign of a shell type says pure or Cartesian, the electron counts give the
// occupations (lowest orbitals first), nuclear charges below the atomic number give
// pseudopotential cores (inferred from the electron count when the file gives full
// charges), stored densities are kept under their record names. Natural-orbital files
// with occupations in the energy record are read as such; GHF files are refused.
Read read_fchk(LineSource& source);
Read read_fchk_text(const std::string& text, const std::string& name = "text");

// Whether the first lines are those of such a file: a title, a job line, then records.
bool looks_like_fchk(const std::vector<std::string_view>& first_lines);

// The component order and normalisation fchk files use (Cartesian g and h in reverse
// alphabetical order; everything else as the model).
const Conventions& fchk_conventions();

}  // namespace smear::cube
