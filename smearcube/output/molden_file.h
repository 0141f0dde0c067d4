#pragma once

#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// The wavefunction as a molden file: atoms (bohr), the basis with its spherical flags,
// every orbital with its energy, spin and occupation (the weights the density is made
// of). An orbital written for both spins alike (the copies of one set) is written once
// with the two weights summed. Fails when the basis mixes Cartesian and spherical shells
// of one angular momentum, which a molden file cannot say.
std::string molden_text(const Wavefunction& m);

// Writes molden_text(m) as `path`, whole or not at all.
void write_molden_file(const Wavefunction& m, const std::string& path);

}  // namespace smear::cube
