#pragma once

#include "run_state.h"

namespace smear::smearix {

// First pass over molden.input: counts the orbitals of each spin, stores their
// energies in file order and sums their occupation values. Prints its console line.
void read_orbitals(RunState& s);

// The first number of a line's first 80 characters, as the scanner reads it (0.0 when
// there is none).
double first_number(std::string_view head);

}  // namespace smear::smearix
