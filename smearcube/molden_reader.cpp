/*
 * Parses a molden file line by line into a Molden model. Reader::read dispatches on section
 * headers; the section readers consume lines through a shared cursor and hand back the header that
 * ends them. Shells and orbitals are stored as found, while coefficients wait in a pending list,
 * because the basis layout depends on flags and shells that may come later in the file. Once the
 * whole file is read, finish_basis numbers the functions and puts the coefficients in place, so it
 * must run last. Input that breaks the format raises MoldenError with a file and line.
 */
#include "molden_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace smear::cube {
namespace {

constexpr double bohr_per_angstrom = 1.0 / 0.52917721092;
constexpr double max_coordinate = 1e6;  // bohr; anything further is not a molecule

// Indexed by atomic number, from 0 ("X") to 100 ("Fm"). The upper limit that read_atoms accepts
// must match the last entry here.
const char* const element_symbols[] = {
    "X",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As",
    "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho",
    "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
    "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm",
};

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes outside ASCII.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path), in_(path) {
    if (!in_) throw MoldenError(path + ": cannot be read");
  }

  Molden read();

 private:
  // Reports the line read last. Checks made after the whole file is read throw with a stored line
  // number instead, since line_no_ then stands at the end.
  [[noreturn]] void fail(const std::string& message) const {
    throw MoldenError(path_ + ":" + std::to_string(line_no_) + ": " + message);
  }
  // Gives the next line in line_. After push_back it gives the same line once more without
  // touching the file or the count, so only one line can be pushed back, and line_ must not be
  // changed in between.
  bool next() {
    if (pushed_back_) {
      pushed_back_ = false;
      return true;
    }
    if (!std::getline(in_, line_)) return false;
    ++line_no_;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
  }
  void push_back() { pushed_back_ = true; }
  // The section name of a line "[Name] rest", lower case, or "" for other lines.
  static std::string section_of(const std::string& line, std::string* rest = nullptr) {
    // "[Atoms] Angs" gives "atoms" with rest "Angs". A line with "[" but no "]" counts as an
    // ordinary line, and rest is then left as it was.
    const std::string t = trimmed(line);
    if (t.empty() || t[0] != '[') return "";
    const auto close = t.find(']');
    if (close == std::string::npos) return "";
    if (rest) *rest = trimmed(t.substr(close + 1));
    return lower(t.substr(1, close - 1));
  }
  double number(const std::string& text, const char* what) const {
    // Fortran programs write exponents with D, as in 1.0D-03, which strtod does not understand; it
    // becomes 1.0E-03 here.
    std::string s = text;
    for (char& c : s)
      if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // The whole word must be used up, so "1.5x" fails. strtod also accepts "inf" and "nan" and
    // returns infinity on overflow; the isfinite test turns these away.
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail(std::string("not a number for ") + what + ": " + text);
    return v;
  }
  long integer(const std::string& text, const char* what) const {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') fail(std::string("not a whole number for ") + what + ": " + text);
    return v;
  }

  void read_atoms(const std::string& units);
  void read_gto();
  void read_mo();
  void finish_basis();

  std::string path_;
  std::ifstream in_;
  std::string line_;
  int line_no_ = 0;
  bool pushed_back_ = false;
  Molden m_;
  bool have_atoms_ = false, have_gto_ = false, have_mo_ = false;
  // A coefficient line kept until the basis size is known. The orbital is held by index because
  // the orbital vector may move its elements as it grows. Entry k belongs to
  // coefficient_values_[k], so both vectors must grow together; the line serves the error message.
  struct PendingCoefficient {
    std::size_t orbital;
    long index;
    int line;
  };
  std::vector<PendingCoefficient> coefficient_lines_;
  std::vector<double> coefficient_values_;
};

// Reads atoms up to the next header and stores positions in bohr. The unit is tested by prefix, so
// "Angs" and "Angstrom" both work, and a missing unit is an error. The second column is not used:
// [GTO] finds an atom by its place in this list.
void Reader::read_atoms(const std::string& units) {
  const std::string u = lower(units);
  double scale = 1.0;
  if (u.rfind("ang", 0) == 0) scale = bohr_per_angstrom;
  else if (u.rfind("au", 0) == 0 || u.rfind("bohr", 0) == 0) scale = 1.0;
  else fail("[Atoms] needs the unit Angs or AU, not \"" + units + "\"");
  while (next()) {
    if (!section_of(line_).empty()) return push_back();
    const auto w = words(line_);
    if (w.empty()) continue;
    if (w.size() < 6) fail("an atom line needs: name, number, atomic number, x, y, z");
    Atom a;
    a.Z = static_cast<int>(integer(w[2], "the atomic number"));
    if (a.Z < 0 || a.Z > 100) fail("atomic number out of range: " + w[2]);
    // Labels may carry a running number: "CL12" loses its digits and ends as "Cl". A label of
    // digits alone leaves nothing, and the symbol then comes from the atomic number.
    std::string sym = w[0];
    while (!sym.empty() && std::isdigit(static_cast<unsigned char>(sym.back()))) sym.pop_back();
    a.symbol = sym.empty() ? element_symbols[a.Z] : sym;
    if (!sym.empty()) a.symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
    for (std::size_t k = 1; k < a.symbol.size(); ++k)
      a.symbol[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(a.symbol[k])));
    for (int k = 0; k < 3; ++k) {
      a.position[k] = number(w[3 + k], "a coordinate") * scale;
      if (std::abs(a.position[k]) > max_coordinate) fail("a coordinate beyond 1e6 bohr: " + w[3 + k]);
    }
    m_.atoms.push_back(a);
  }
}

// The position in the letters is the angular momentum: "s" gives 0, "g" gives 4. Anything else
// gives -1, including "sp", which the caller handles first.
int shell_l(const std::string& label) {
  static const std::string letters = "spdfg";
  if (label.size() != 1) return -1;
  const auto p = letters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(label[0]))));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

// Alternates between two states: with atom < 0 the next non-blank line names an atom, otherwise it
// starts a shell. Atom numbers are only checked from below here, since [Atoms] may follow [GTO];
// finish_basis checks the upper end.
void Reader::read_gto() {
  long atom = -1;
  int atom_line = 0;
  while (next()) {
    if (!section_of(line_).empty()) return push_back();
    const auto w = words(line_);
    if (w.empty()) {
      atom = -1;  // a blank line ends an atom's shells
      continue;
    }
    if (atom < 0) {
      atom = integer(w[0], "the atom number");
      atom_line = line_no_;
      if (atom < 1) fail("atom number out of range: " + w[0]);
      continue;
    }
    if (w.size() < 2) fail("a shell line needs: type, number of primitives, scale factor");
    const std::string label = lower(w[0]);
    const bool sp = label == "sp";
    const int l = sp ? 0 : shell_l(label);
    if (l < 0) fail("unknown shell type \"" + w[0] + "\"");
    const long n = integer(w[1], "the number of primitives");
    if (n < 1 || n > 1000) fail("number of primitives out of range: " + w[1]);
    // A scale factor of 0 (some programs write it) means none.
    double scale = w.size() > 2 ? number(w[2], "the scale factor") : 1.0;
    if (scale == 0.0) scale = 1.0;
    Shell s;
    s.l = l;
    s.atom = static_cast<std::size_t>(atom - 1);
    s.line = line_no_;
    s.atom_line = atom_line;
    // Filled only for an sp shell, which has one set of exponents and two columns of coefficients.
    Shell p;
    p.l = 1;
    p.atom = s.atom;
    p.line = line_no_;
    p.atom_line = atom_line;
    for (long k = 0; k < n; ++k) {
      // A blank line inside a shell is not skipped: it yields no words and fails the count below.
      if (!next() || !section_of(line_).empty()) fail("the shell ends after " + std::to_string(k) + " of " +
                                                     std::to_string(n) + " primitives");
      const auto v = words(line_);
      if (v.size() < (sp ? 3u : 2u)) fail(sp ? "an sp primitive needs: exponent, s and p coefficients"
                                             : "a primitive needs: exponent, coefficient");
      // The scale factor multiplies the exponent by its square: a factor of 1.2 turns 0.5 into
      // 0.72.
      const double exponent = number(v[0], "an exponent") * scale * scale;
      // Written as a negated range, so that zero, negative and NaN exponents all fail.
      if (!(exponent >= 1e-12 && exponent <= 1e12)) fail("exponent out of range: " + v[0]);
      s.exponents.push_back(exponent);
      s.coefficients.push_back(number(v[1], "a contraction coefficient"));
      if (sp) {
        p.exponents.push_back(exponent);
        p.coefficients.push_back(number(v[2], "a contraction coefficient"));
      }
    }
    auto all_zero = [](const std::vector<double>& c) {
      return std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; });
    };
    if (all_zero(s.coefficients) || (sp && all_zero(p.coefficients))) {
      // Points the message at the shell's first line instead of its last primitive.
      line_no_ = s.line;
      fail("a shell whose contraction coefficients are all zero");
    }
    // The s part must come before the p part: this order decides the function numbers that the
    // [MO] indices refer to.
    m_.shells.push_back(s);
    if (sp) m_.shells.push_back(p);
  }
}

// Keywords may come in any order: the first one after a coefficient line opens a new orbital, and
// those that follow fill the same one. Unknown keywords are passed over.
void Reader::read_mo() {
  bool in_coefficients = true;  // a keyword line now starts a new orbital
  while (next()) {
    if (!section_of(line_).empty()) return push_back();
    const std::string t = trimmed(line_);
    if (t.empty()) continue;
    const auto eq = t.find('=');
    if (eq != std::string::npos) {
      if (in_coefficients) {
        m_.orbitals.emplace_back();
        in_coefficients = false;
      }
      Orbital& o = m_.orbitals.back();
      const std::string key = lower(trimmed(t.substr(0, eq)));
      const std::string value = trimmed(t.substr(eq + 1));
      if (key == "sym") o.symmetry = value;
      else if (key == "ene") o.energy = number(value, "Ene=");
      else if (key == "occup") o.occupation = number(value, "Occup=");
      else if (key == "spin") {
        const std::string v = lower(value);
        if (v == "alpha") o.spin = Spin::alpha;
        else if (v == "beta") o.spin = Spin::beta;
        else fail("Spin= must be Alpha or Beta, not \"" + value + "\"");
      }
      continue;
    }
    if (m_.orbitals.empty()) fail("a coefficient line before the first orbital's Ene=, Spin= or Occup=");
    const auto w = words(t);
    if (w.size() != 2) fail("a coefficient line needs: index, value");
    coefficient_lines_.push_back({m_.orbitals.size() - 1, integer(w[0], "a coefficient index"), line_no_});
    coefficient_values_.push_back(number(w[1], "a coefficient"));
    in_coefficients = true;
  }
}

// Lays out the basis and then fills the orbitals. Shells s, p, d start at functions 0, 1 and 4;
// the basis has 9 functions with a spherical d shell and 10 with a Cartesian one.
void Reader::finish_basis() {
  std::size_t next_function = 0;
  for (Shell& s : m_.shells) {
    if (s.atom >= m_.atoms.size()) {
      throw MoldenError(path_ + ":" + std::to_string(s.atom_line) + ": [GTO] names atom " + std::to_string(s.atom + 1) +
                        ", but [Atoms] has " + std::to_string(m_.atoms.size()));
    }
    // Must be set before size() is called below, which depends on it.
    s.spherical = (s.l == 2 && m_.spherical_d) || (s.l == 3 && m_.spherical_f) || (s.l == 4 && m_.spherical_g);
    s.first = next_function;
    next_function += s.size();
  }
  m_.basis_size = next_function;
  // Indices the file leaves out stay zero; if one is given twice, the later value stands.
  for (Orbital& o : m_.orbitals) o.coefficients.assign(m_.basis_size, 0.0);
  for (std::size_t k = 0; k < coefficient_lines_.size(); ++k) {
    const PendingCoefficient& c = coefficient_lines_[k];
    if (c.index < 1 || static_cast<std::size_t>(c.index) > m_.basis_size) {
      throw MoldenError(path_ + ":" + std::to_string(c.line) + ": coefficient index " + std::to_string(c.index) +
                        " outside the basis of " + std::to_string(m_.basis_size) + " functions");
    }
    m_.orbitals[c.orbital].coefficients[static_cast<std::size_t>(c.index - 1)] = coefficient_values_[k];
  }
}

Molden Reader::read() {
  bool flags_d = false, flags_f = false;
  while (next()) {
    std::string rest;
    const std::string section = section_of(line_, &rest);
    if (section.empty()) continue;
    if (section == "title") {
      // The title is the next line, unless that is already the next section or the
      // file ends here.
      if (next()) {
        if (section_of(line_).empty()) m_.title = trimmed(line_);
        else push_back();
      }
    } else if (section == "atoms") {
      read_atoms(rest);
      have_atoms_ = true;
    } else if (section == "gto") {
      read_gto();
      have_gto_ = true;
    } else if (section == "mo") {
      read_mo();
      have_mo_ = true;
    } else if (section == "5d" || section == "5d7f") {
      // [5D] alone makes the f shells spherical too; [5D10F] keeps them Cartesian unless another
      // flag says otherwise.
      flags_d = flags_f = true;
    } else if (section == "5d10f") {
      flags_d = true;
    } else if (section == "7f") {
      flags_f = true;
    } else if (section == "9g") {
      m_.spherical_g = true;
    }
  }
  // Flags only add up, so their order and place in the file do not matter.
  m_.spherical_d = flags_d;
  m_.spherical_f = flags_f;
  // A section that is present but empty gives the same error as a missing one.
  if (!have_atoms_ || m_.atoms.empty()) throw MoldenError(path_ + ":" + std::to_string(line_no_) + ": no [Atoms] section");
  if (!have_gto_ || m_.shells.empty()) throw MoldenError(path_ + ":" + std::to_string(line_no_) + ": no [GTO] section");
  if (!have_mo_ || m_.orbitals.empty()) throw MoldenError(path_ + ":" + std::to_string(line_no_) + ": no [MO] section");
  finish_basis();
  return m_;
}

}  // namespace

Molden read_molden(const std::string& path) { return Reader(path).read(); }

}  // namespace smear::cube
