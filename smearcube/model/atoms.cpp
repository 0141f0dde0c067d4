/*
 * Checks one atom's number, position and optional nuclear charge, in that order, and builds the
 * model's Atom from them. The first failed check goes to the caller's fault handler, which is
 * expected to leave by throwing.
 */
#include "model/atoms.h"

#include <cmath>
#include <stdexcept>

#include "model/elements.h"

namespace smear::cube {

Atom make_atom(long long Z, const Vec3& position, std::optional<double> charge, std::size_t index,
               const AtomFault& fault) {
  const auto refuse = [&](AtomPart part, const std::string& message) {
    fault(part, message);
    // Reached only if the handler returns; without it a refused atom would go on being built.
    throw std::logic_error("an atom's fault returned: " + message);
  };
  if (Z < 0 || Z > max_Z) refuse(AtomPart::number, "atomic number out of range: " + std::to_string(Z));
  Atom atom;
  atom.Z = static_cast<int>(Z);
  atom.symbol = element_symbol(atom.Z);
  atom.position = position;
  // The negated comparison also refuses NaN.
  for (double x : position)
    if (!(std::abs(x) <= max_coordinate)) refuse(AtomPart::position, "a coordinate beyond 1e6 bohr");
  if (!charge) return atom;
  const double q = *charge;
  // Carbon (Z 6) with charge 4 gets 2 core electrons, with 6 it stays as it is, and with 4.5 or
  // NaN it is refused.
  if (q == 0.0 || atom.Z == 0) atom.ghost = true;
  else if (q > 0.0 && q < atom.Z && std::abs(q - std::round(q)) < 1e-6)
    atom.core_electrons = atom.Z - static_cast<int>(std::round(q));
  else if (!(std::abs(q - atom.Z) < 1e-6))
    refuse(AtomPart::charge, "nuclear charge " + std::to_string(q) + " of atom " + std::to_string(index + 1) + " (" +
                                 atom.symbol + ") is neither its atomic number nor that less a core");
  return atom;
}

}  // namespace smear::cube
