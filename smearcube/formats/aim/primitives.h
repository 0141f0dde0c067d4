#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "model/conventions.h"
#include "model/wavefunction.h"

namespace smear::cube {

// The primitives of an AIM file (wfx, wfn): bare Cartesian Gaussians
// x^a y^b z^c exp(-alpha r^2), each on a centre, with a type code.
struct Primitives {
  std::vector<std::size_t> centres;  // index into the atoms
  std::vector<int> types;            // 1..56
  std::vector<double> exponents;
};

// The powers (a, b, c) of a type code; false for a code beyond 1..56.
bool primitive_powers(int type, std::array<int, 3>& powers);

// The convention of AIM files: orbitals over bare primitives.
const Conventions& aim_conventions();

// Gives the model one Cartesian shell of one primitive for each set of primitives that
// share centre, exponent and angular momentum (components of one shell in whatever
// order the file lists them; the k-th repeat of a component goes to the k-th shell),
// puts each orbital's coefficients (one per primitive, in file order) on its functions
// and brings them into the model's conventions. Components a file leaves out get zero
// coefficients.
void set_primitive_basis(Wavefunction& m, const Primitives& p, const std::vector<std::vector<double>>& coefficients,
                         LineNo line);

// In a file without spin marks, the first orbital that overlaps an earlier one by more
// than 0.1 (under the primitives' overlap): where the beta orbitals of an unrestricted
// file begin. m.orbitals.size() when none does.
std::size_t first_overlapping_orbital(const Wavefunction& m);

}  // namespace smear::cube
