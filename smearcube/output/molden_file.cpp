/*
 * Builds the whole molden text from a wavefunction in memory, section by section, and only then
 * opens the output. Shells that the format cannot express make it fail before that, so an output
 * that already exists is not touched. Orbitals pass through a folding step first, which decides
 * whether an alpha and beta set goes out once or in full.
 */
#include "output/molden_file.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "base/error.h"
#include "output/partial_file.h"

namespace smear::cube {
namespace {

// Digits enough to read every number back to the bit.
std::string real(double v) {
  // The longest result has 24 characters, as in -1.2345678901234567e-308, so it is never cut.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Points at an orbital of the wavefunction itself, which must stay unchanged while this is in use.
struct Written {
  const Orbital* orbital;
  double occupation;
};

// The orbitals as written: the beta copies of an alpha set (same coefficients, same
// energy, in the same order) folded into their alpha orbitals.
std::vector<Written> orbitals_to_write(const Wavefunction& m) {
  std::vector<const Orbital*> alpha, beta;
  for (const Orbital& o : m.orbitals) (o.spin == Spin::alpha ? alpha : beta).push_back(&o);
  // Orbitals pair by position and compare exactly: one unequal coefficient or energy, or another
  // order, keeps both sets in full. Occupations may differ.
  bool copies = !beta.empty() && alpha.size() == beta.size();
  for (std::size_t k = 0; copies && k < alpha.size(); ++k)
    copies = alpha[k]->coefficients == beta[k]->coefficients && alpha[k]->energy == beta[k]->energy;
  std::vector<Written> out;
  if (copies) {
    // Occupations 1 and 1 become 2, while 1 and 0 become 1; the pair goes out with the alpha
    // orbital's spin.
    for (std::size_t k = 0; k < alpha.size(); ++k) out.push_back({alpha[k], alpha[k]->occupation + beta[k]->occupation});
    return out;
  }
  for (const Orbital& o : m.orbitals) out.push_back({&o, o.occupation});
  return out;
}

}  // namespace

std::string molden_text(const Wavefunction& m) {
  // One flag per angular momentum: every shell of it spherical, or none.
  std::optional<bool> spherical[max_shell_l + 1];
  for (const Shell& s : m.shells) {
    // Also keeps the later lookups by s.l within their tables.
    if (s.l > max_shell_l) fail(m.source, s.line, "a shell of angular momentum " + std::to_string(s.l) + " has no molden letter");
    // One s and three p functions exist in either kind, so their flag decides nothing.
    if (s.l < 2) continue;
    // The first shell of each angular momentum sets the kind and later ones must agree.
    if (spherical[s.l] && *spherical[s.l] != s.spherical)
      fail(m.source, s.line,
           std::string("the basis mixes Cartesian and spherical ") + shell_letters[s.l] +
               " shells, which a molden file cannot hold");
    spherical[s.l] = s.spherical;
  }
  const bool d5 = spherical[2].value_or(false);
  // An f flag that no shell decides follows d, as in [5D].
  const bool f7 = spherical[3].value_or(d5);
  // One flag serves g and h here, so either alone may set it, and the two must not disagree.
  const bool g9 = spherical[4].value_or(false) || spherical[5].value_or(false);
  if (spherical[4] && spherical[5] && *spherical[4] != *spherical[5])
    fail(m.source, 0, "the basis has g and h shells of different kinds, which a molden file cannot hold");

  std::string t = "[Molden Format]\n[Title]\n";
  t += " " + (m.title.empty() ? std::string("written by smearcube") : m.title) + "\n";
  t += "[Atoms] AU\n";
  for (std::size_t a = 0; a < m.atoms.size(); ++a) {
    const Atom& at = m.atoms[a];
    // A ghost keeps its element for the basis and is marked by its label.
    const std::string label = at.ghost ? at.symbol + "-Bq" : at.symbol;
    t += label + " " + std::to_string(a + 1) + " " + std::to_string(at.Z) + " " + real(at.position[0]) + " " +
         real(at.position[1]) + " " + real(at.position[2]) + "\n";
  }
  bool cores = false;
  for (const Atom& at : m.atoms) cores = cores || at.core_electrons > 0;
  if (cores) {
    t += "[Core]\n";
    for (std::size_t a = 0; a < m.atoms.size(); ++a)
      if (m.atoms[a].core_electrons > 0)
        t += std::to_string(a + 1) + " : " + std::to_string(m.atoms[a].core_electrons) + "\n";
  }
  t += "[GTO]\n";
  for (std::size_t a = 0; a < m.atoms.size(); ++a) {
    // An atom without shells still gets its number and the closing blank line.
    t += std::to_string(a + 1) + " 0\n";
    for (const Shell& s : m.shells) {
      if (s.atom != a) continue;
      t += std::string(1, shell_letters[s.l]) + " " + std::to_string(s.exponents.size()) + " 1.00\n";
      for (std::size_t p = 0; p < s.exponents.size(); ++p)
        t += real(s.exponents[p]) + " " + real(s.coefficients[p]) + "\n";
    }
    t += "\n";
  }
  // Spherical d with Cartesian f gives [5D10F], spherical f without spherical d gives [7F], and
  // all Cartesian gives no flag.
  if (d5 && f7) t += "[5D7F]\n";
  else if (d5) t += "[5D10F]\n";
  else if (f7) t += "[7F]\n";
  if (g9) t += "[9G]\n";
  t += "[MO]\n";
  for (const Written& w : orbitals_to_write(m)) {
    const Orbital& o = *w.orbital;
    t += "Sym= " + (o.symmetry.empty() ? std::string("A") : o.symmetry) + "\n";
    t += "Ene= " + real(o.energy) + "\n";
    t += std::string("Spin= ") + (o.spin == Spin::alpha ? "Alpha" : "Beta") + "\n";
    t += "Occup= " + real(w.occupation) + "\n";
    // Coefficients are numbered from 1, zeros included.
    for (std::size_t k = 0; k < o.coefficients.size(); ++k)
      t += std::to_string(k + 1) + " " + real(o.coefficients[k]) + "\n";
  }
  return t;
}

void write_molden_file(const Wavefunction& m, const std::string& path) {
  const std::string text = molden_text(m);
  PartialFile out(path);
  out.write(text);
  out.commit();
}

}  // namespace smear::cube
