/*
 * Converts between atomic numbers and element symbols through one table indexed by atomic number,
 * and counts valence electrons from the noble-gas cores. Entry 0 stands for no element: numbers
 * out of range give its symbol, and the reverse search starts at 1 and so never finds it.
 */
#include "model/elements.h"

#include <cctype>

namespace smear::cube {
namespace {

const char* const symbols[max_Z + 1] = {
    "X",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As",
    "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho",
    "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
    "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md",
    "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
};

bool same_letters(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  // Both must end together, or "C" would match "Cl".
  return !a[i] && i == b.size();
}

}  // namespace

const char* element_symbol(int Z) { return Z >= 0 && Z <= max_Z ? symbols[Z] : symbols[0]; }

int element_of(const std::string& symbol) {
  for (int z = 1; z <= max_Z; ++z)
    if (same_letters(symbols[z], symbol)) return z;
  return 0;
}

int valence_electrons(int Z) {
  if (Z < 1 || Z > max_Z) return 0;
  static const int noble[] = {0, 2, 10, 18, 36, 54, 86, 118};
  // The strict test leaves a noble gas in the period it closes: neon stops at 1 with v = 10 - 2 =
  // 8.
  int period = 0;
  while (Z > noble[period + 1]) ++period;
  int v = Z - noble[period];
  if (period >= 5 && v > 2 && v <= 16) return 3;  // lanthanides and actinides: f in the core
  // Has to precede the d-block step: mercury has v = 80 - 54 = 26, becomes 12 here and 2 below.
  if (period >= 5 && v > 16) v -= 14;              // past the f block
  if (period >= 3 && v >= 12) v -= 10;             // past the d block: groups 12 to 18
  return v;
}

}  // namespace smear::cube
