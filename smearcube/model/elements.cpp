/*
 * Maps atomic numbers to element symbols and back through one table indexed by atomic number,
 * whose entry 0 is the placeholder for no element.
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

// The unsigned char casts matter because tolower is undefined for negative values other than EOF.
bool same_letters(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  // Both must end together: "H" against "He" leaves the loop at i = 1 with a letter over, and so
  // differs.
  return !a[i] && i == b.size();
}

}  // namespace

const char* element_symbol(int Z) { return Z >= 0 && Z <= max_Z ? symbols[Z] : symbols[0]; }

// Starts at 1, so "X" gives 0 just as an unknown symbol does.
int element_of(const std::string& symbol) {
  for (int z = 1; z <= max_Z; ++z)
    if (same_letters(symbols[z], symbol)) return z;
  return 0;
}

}  // namespace smear::cube
