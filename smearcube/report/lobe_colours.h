#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/wavefunction.h"

namespace smear::cube {

using Rgb = std::array<int, 3>;

// The colour Jmol gives an element (its CPK scheme); the page's view uses the same scheme.
Rgb element_colour(int Z);

// The surface's colours, positive lobes first: the first of a few fixed pairs whose
// colours lie far from the element colour of every atom drawn, so that a lobe never
// reads as an atom (Cl's green, O's red, N's blue).
std::array<Rgb, 2> lobe_colours(const std::vector<Atom>& atoms);

// "#rrggbb".
std::string hex_colour(const Rgb& c);

}  // namespace smear::cube
