#pragma once

#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// Writes the molden file `input` again as `path`, every orbital's Occup= value replaced
// by the weight the density gives it (an orbital read as both spins: the two spins'
// weights summed), for other viewers and analysis programs; an orbital without Occup=
// gets one. The file is written in full under a temporary name and renamed into place.
void write_molden_weights(const std::string& input, const Wavefunction& m, const std::string& path);

}  // namespace smear::cube
