#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "base/error.h"
#include <vector>

namespace smear::cube {

// Positions are in bohr throughout.
using Vec3 = std::array<double, 3>;

// The shell letters of the molden format by angular momentum (sp shells are read as
// an s and a p shell).
inline constexpr const char* shell_letters = "spdfgh";
inline constexpr int max_shell_l = 5;

struct Atom {
  std::string symbol;  // the element's symbol ("X" for a ghost without one)
  int Z = 0;           // the element's atomic number; 0 when unknown
  Vec3 position{};
  bool ghost = false;      // a basis centre without nucleus or electrons
  int core_electrons = 0;  // replaced by a pseudopotential
  LineNo line = 0;            // where the file gives it

  // The electrons the neutral atom brings into the calculation.
  int electrons() const { return ghost ? 0 : Z - core_electrons; }
  // The charge of its nucleus as the calculation sees it (core electrons taken off).
  double nuclear_charge() const { return electrons(); }
};

// A contracted shell of Gaussians on one atom. The coefficients are those of
// normalised primitives, as molden files give them.
struct Shell {
  int l = 0;
  std::size_t atom = 0;
  bool spherical = false;
  std::vector<double> exponents;
  std::vector<double> coefficients;
  std::size_t first = 0;  // index of the shell's first basis function
  LineNo line = 0;           // where the shell starts in the file
  LineNo atom_line = 0;      // the line that names its atom

  std::size_t size() const { return spherical ? static_cast<std::size_t>(2 * l + 1) : cartesian_size(); }
  std::size_t cartesian_size() const { return static_cast<std::size_t>((l + 1) * (l + 2) / 2); }
};

enum class Spin { alpha, beta };

struct Orbital {
  std::string symmetry;
  double energy = 0.0;
  Spin spin = Spin::alpha;
  double occupation = 0.0;
  std::vector<double> coefficients;  // one per basis function, 0 where the file gives none
  LineNo line = 0;                      // where the orbital starts
};

// A density matrix the file stores beside its orbitals (fchk: "Total SCF Density",
// "Total CC Density", ...), over the model's basis functions, row-major, basis_size^2.
struct StoredDensity {
  std::string name;
  std::vector<double> matrix;
};

struct Wavefunction {
  std::string source;  // the file (or name of the text) it was read from
  std::string format = "molden";  // the name of the format it was read as
  std::string producer;           // the program that wrote it, when the file says
  std::string title;
  // The method the file names (fchk's route line: UB3LYP, RHF; wfx's <Model>), as
  // written; empty when it names none.
  std::string method;
  std::vector<Atom> atoms;
  std::vector<Shell> shells;
  std::size_t basis_size = 0;
  // Which angular momenta have spherical functions: [5D] and [5D7F] make d and f
  // spherical, [5D10F] d, [7F] f, [9G] g and h (h has no flag of its own; the programs
  // that write h shells put them with g).
  bool spherical_d = false, spherical_f = false, spherical_g = false, spherical_h = false;
  std::vector<Orbital> orbitals;
  // Whether the orbitals' energies and occupations come from the file: a format may give
  // no energies (or values that are none, as zeros) and no occupations (they are then
  // made from the electron counts).
  bool has_energies = true, has_occupations = true;
  // Every shell is one primitive of the file's and the orbitals expand in them (wfx, wfn):
  // the basis is not a set of contracted functions.
  bool primitive_only = false;
  std::vector<StoredDensity> densities;

  bool spherical(int l) const {
    return (l == 2 && spherical_d) || (l == 3 && spherical_f) || (l == 4 && spherical_g) || (l == 5 && spherical_h);
  }
  bool has_beta() const {
    for (const Orbital& o : orbitals)
      if (o.spin == Spin::beta) return true;
    return false;
  }
};

}  // namespace smear::cube
