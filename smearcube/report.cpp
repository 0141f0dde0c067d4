/*
 * Turns orbitals, basis and populations into text for the user. Each function returns a finished
 * string and prints nothing, so the caller decides where it goes. The population table folds
 * values per basis function into values per atom by walking the shells of the basis.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace smear::cube {
namespace {

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* fmt, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

}  // namespace

std::string orbital_summary(const Molden& m) {
  double sum[2] = {0.0, 0.0};
  std::size_t count[2] = {0, 0};
  for (const Orbital& o : m.orbitals) {
    const int s = o.spin == Spin::alpha ? 0 : 1;
    sum[s] += o.occupation;
    ++count[s];
  }
  // Without any beta orbital the set is reported as restricted, and its sum covers both spins.
  if (count[1] == 0) {
    return std::to_string(count[0]) + " restricted orbitals, occupations sum to " + format("%.6f", sum[0]);
  }
  return std::to_string(count[0]) + " alpha orbitals (sum " + format("%.6f", sum[0]) + "), " +
         std::to_string(count[1]) + " beta orbitals (sum " + format("%.6f", sum[1]) + "), total " +
         format("%.6f", sum[0] + sum[1]);
}

std::string basis_summary(const Molden& m, const Basis& b) {
  int highest = 0;
  for (const Shell& s : m.shells) highest = std::max(highest, s.l);
  std::string kinds;
  // Starts at 2 because s and p shells have the same number of functions in either form. Every l
  // up to the highest is named, so a basis with l = 0 and 3 also lists l = 2.
  for (int l = 2; l <= highest; ++l) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::string(m.spherical(l) ? "spherical " : "Cartesian ") + shell_letters[l];
  }
  return std::to_string(m.atoms.size()) + " atoms, " + std::to_string(b.shell_count()) + " shells, " +
         std::to_string(b.size()) + " functions" + (kinds.empty() ? "" : " (" + kinds + ")");
}

std::string population_table(const Molden& m, const Basis& b, const FunctionPopulations& p) {
  int highest = 0;
  for (std::size_t s = 0; s < b.shell_count(); ++s) highest = std::max(highest, b.shell_l(s));
  const std::size_t natoms = m.atoms.size();
  std::vector<double> mulliken(natoms, 0.0), loewdin(natoms, 0.0);
  std::vector<std::vector<double>> by_type(natoms, std::vector<double>(static_cast<std::size_t>(highest) + 1, 0.0));
  for (std::size_t s = 0; s < b.shell_count(); ++s) {
    const std::size_t a = b.shell_atom(s);
    // A shell owns consecutive functions: first 5 and size 3 add entries 5, 6 and 7 to its atom.
    // Both vectors in p must therefore cover the whole basis.
    for (std::size_t f = b.shell_first(s); f < b.shell_first(s) + b.shell_size(s); ++f) {
      mulliken[a] += p.mulliken[f];
      loewdin[a] += p.loewdin[f];
      by_type[a][static_cast<std::size_t>(b.shell_l(s))] += p.mulliken[f];
    }
  }
  std::string out = "   atom        Mulliken     Loewdin  |  Mulliken by shell type:";
  for (int l = 0; l <= highest; ++l) out += std::string("          ") + shell_letters[l];
  out += "\n";
  double total_m = 0.0, total_l = 0.0;
  char buf[128];
  for (std::size_t a = 0; a < natoms; ++a) {
    std::snprintf(buf, sizeof buf, "   %-3s %4zu  %11.6f %11.6f  |                         ", m.atoms[a].symbol.c_str(), a + 1,
                  mulliken[a], loewdin[a]);
    out += buf;
    // Appended outside buf, as the number of columns grows with the highest l.
    for (double v : by_type[a]) out += format(" %10.6f", v);
    out += "\n";
    total_m += mulliken[a];
    total_l += loewdin[a];
  }
  std::snprintf(buf, sizeof buf, "   sum       %11.6f %11.6f\n", total_m, total_l);
  out += buf;
  return out;
}

// The topmost orbital is chosen by energy, not by file order; on equal energies the earlier one
// stays. A spin without orbitals yields no warning.
std::string occupation_warnings(const Molden& m) {
  std::string out;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    const Orbital* top = nullptr;
    for (const Orbital& o : m.orbitals)
      if (o.spin == spin && (!top || o.energy > top->energy)) top = &o;
    // The absolute value makes negative weights count: 0.002 and -0.002 both warn, 0.0005 does
    // not.
    if (top && std::abs(top->occupation) > 1e-3) {
      out += std::string("warning: the highest ") + (spin == Spin::alpha ? "alpha" : "beta") + " orbital (Ene=" +
             format("%.6f", top->energy) + ") carries the weight " + format("%.3e", top->occupation) +
             ": the orbital space is too small for the temperature\n";
    }
  }
  return out;
}

}  // namespace smear::cube
