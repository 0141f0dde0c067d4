#pragma once

#include <array>
#include <vector>

#include "model/wavefunction.h"

namespace smear::cube {

// How a format orders, signs and normalises the functions of a shell. The model's own
// conventions are those of Basis: Cartesian components in cartesian_components(l)
// order, spherical ones as m = 0, +1, -1, +2, -2, ..., every function of unit norm.
struct ShellConvention {
  std::vector<int> order;     // the model's index of the file's k-th function (empty: the same)
  std::vector<double> signs;  // per file function (empty: all +1)
};

struct Conventions {
  std::array<ShellConvention, max_shell_l + 1> cartesian, spherical;
  // The orbital coefficients multiply bare primitives x^a y^b z^c exp(-alpha r^2)
  // (every shell then holds one primitive), not functions of unit norm.
  bool bare_primitives = false;
};

// The convention of a format that lists the Cartesian components of l in this order.
ShellConvention cartesian_order(int l, const std::vector<std::array<int, 3>>& file_components);

// Brings the orbitals' coefficients and the stored densities from the file's
// conventions into the model's; the one place where a reader's functions are turned.
void to_model_conventions(Wavefunction& m, const Conventions& c);

// The norm of x^a y^b z^c exp(-alpha r^2).
double bare_primitive_norm(double alpha, int a, int b, int c);

}  // namespace smear::cube
