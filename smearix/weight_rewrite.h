#pragma once

#include "run_state.h"

namespace smear::smearix {

// Turns the Fermi occupations into fractional-occupation weights and sums them into
// FOsum: the missing part of the full occupation below the Fermi level of the spin,
// the occupation itself at or above it.
void compute_weights(RunState& s);

// Second pass: copies molden.input to molden.new with every occupation line replaced
// by the orbital's weight.
void write_new_molden(const RunState& s);

// The second pass, then the move of molden.new over molden.input and the FOsum box.
void rewrite_molden(RunState& s);

}  // namespace smear::smearix
