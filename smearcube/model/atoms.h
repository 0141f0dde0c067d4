#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// No molecule reaches this far from the origin (bohr).
inline constexpr double max_coordinate = 1e6;

// What of an atom is wrong, so that a reader can name the line that gives it.
enum class AtomPart { number, position, charge };
using AtomFault = std::function<void(AtomPart, const std::string& message)>;  // must throw

// The atom of atomic number `Z` at `position` (bohr), the `index`-th (from 0) of its file.
// A nuclear charge, when the file gives one, decides the rest: 0 (or Z = 0) makes a
// ghost, a centre of basis functions only; Z less a whole number of electrons, that many
// core electrons; anything else is refused. Without one the atom is as its Z has it. A
// faulty number, coordinate (beyond max_coordinate or not finite) or charge goes to `fault`.
Atom make_atom(long long Z, const Vec3& position, std::optional<double> charge, std::size_t index,
               const AtomFault& fault);

}  // namespace smear::cube
