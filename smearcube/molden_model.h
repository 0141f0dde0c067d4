#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace smear::cube {

// Positions are in bohr throughout.
using Vec3 = std::array<double, 3>;

struct Atom {
  std::string symbol;
  int Z = 0;
  Vec3 position{};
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
  int line = 0;           // where the shell starts in the file
  int atom_line = 0;      // the line that names its atom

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
};

struct Molden {
  std::string title;
  std::vector<Atom> atoms;
  std::vector<Shell> shells;
  std::size_t basis_size = 0;
  bool spherical_d = false, spherical_f = false, spherical_g = false;
  std::vector<Orbital> orbitals;

  bool has_beta() const {
    for (const Orbital& o : orbitals)
      if (o.spin == Spin::beta) return true;
    return false;
  }
};

}  // namespace smear::cube
