/*
 * Reads an AIMPAC wavefunction from a line source into a Wavefunction, strictly in file order:
 * header, atoms, primitive assignments, exponents, orbitals, END DATA. The header's three counts
 * drive each later stage, and a stage that finds too few or too many entries stops with an error
 * at the line concerned. Once all is read, the primitives become the model's basis, and only then
 * can the orbitals be tested for overlap and split into spins. Remarks on how the file was taken
 * are gathered along the way and returned beside the model.
 */
#include "formats/aim/wfn_reader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "formats/words.h"
#include "formats/aim/primitives.h"
#include "model/atoms.h"
#include "model/elements.h"

namespace smear::cube {
namespace {

// Searched for anywhere in a line, both to recognise a punch file and to know that the header
// comes from its AIMPAC block.
constexpr const char* aimpac_mark = "TOP OF INPUT FILE FOR BADER'S AIMPAC PROGRAM";

// "GAUSSIAN  5 MOL ORBITALS  21 PRIMITIVES  3 NUCLEI" (or GTO first), with the counts.
bool header_line(const std::string& line, long* counts = nullptr) {
  const auto w = words(line);
  if (w.size() < 8 || (w[0] != "GAUSSIAN" && w[0] != "GTO")) return false;
  if (w[2] != "MOL" || w[3] != "ORBITALS" || w[5] != "PRIMITIVES" || w[7] != "NUCLEI") return false;
  long c[3];
  // Positions of the counts among the words: the example above gives 5 orbitals, 21 primitives and
  // 3 nuclei.
  const std::size_t at[3] = {1, 4, 6};
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    c[k] = std::strtol(w[at[k]].c_str(), &end, 10);
    if (*end != '\0' || c[k] < 0) return false;
  }
  // Written only once the whole line has passed, so a line that is no header leaves the caller's
  // counts as they were.
  if (counts) counts[0] = c[0], counts[1] = c[1], counts[2] = c[2];
  return true;
}

// Holds the model while it is being built. One Reader serves one file, as read() moves the model
// and the messages out at the end.
class Reader {
 public:
  explicit Reader(LineSource& in) : in_(in) {}
  Read read();

 private:
  void note(std::string text) { messages_.push_back({Severity::note, std::move(text)}); }
  [[noreturn]] void fail(const std::string& message) const { in_.fail(message); }
  // `what` ends the sentence "the file ends before ...", so callers pass a clause such as "all
  // atoms are listed".
  void next(const char* what) {
    if (!in_.next()) fail(std::string("the file ends before ") + what);
  }
  double real(std::string s, const char* what) const {
    // Fortran writes double precision exponents with a D, which strtod does not take: "0.5D+01" is
    // read as 0.5E+01, that is 5.
    for (char& c : s)
      if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail(std::string("not a number for ") + what + ": " + s);
    return v;
  }
  // The value after "key ... =" on the current line.
  double after(const std::string& key, const char* what) const {
    // The = is looked for from the key onwards, so an earlier = on the same line, such as that of
    // OCC NO before ENERGY, is passed over.
    const std::string& l = in_.line();
    const auto k = l.find(key);
    const auto eq = k == std::string::npos ? k : l.find('=', k);
    if (eq == std::string::npos) fail(std::string("no ") + key + " = on the orbital's line");
    const auto w = words(l.substr(eq + 1));
    if (w.empty()) fail(std::string("no value after ") + key + " =");
    return real(w[0], what);
  }
  std::vector<long> assignments(const char* keyword, std::size_t n);
  LineNo read_header(long counts[3]);
  void read_atom(std::size_t a);
  Primitives read_primitives(std::size_t nprim, std::size_t natom);
  std::vector<std::vector<double>> read_orbitals(std::size_t nmo, std::size_t nprim, bool& zero);
  void split_spins();

  // Not owned: the source must outlive the Reader.
  LineSource& in_;
  Wavefunction m_;
  std::vector<Message> messages_;  // what the reader says of the file
};

// Integers in I3 fields after column 20, 20 a line; fixed width, as the fields run
// together from 100 on.
std::vector<long> Reader::assignments(const char* keyword, std::size_t n) {
  std::vector<long> v;
  while (v.size() < n) {
    next(keyword);
    const std::string& l = in_.line();
    if (l.rfind(keyword, 0) != 0) fail(std::string("a line of ") + keyword + " expected (" + std::to_string(v.size()) + " of " + std::to_string(n) + " read)");
    // Index 20 is the first character after the keyword's 20 columns. "  9 10100" gives 9, 10 and
    // 100, where splitting at blanks would give 9 and 10100. Blank fields are skipped, so a short
    // line just leads on to the next one.
    for (std::size_t c = 20; c < l.size() && v.size() < n; c += 3) {
      const std::string field = trimmed(l.substr(c, 3));
      if (field.empty()) continue;
      char* end = nullptr;
      const long x = std::strtol(field.c_str(), &end, 10);
      if (*end != '\0') fail(std::string("not a whole number in ") + keyword + ": " + field);
      v.push_back(x);
    }
  }
  return v;
}

// The header line (its counts in `counts`), after the title or GAMESS's AIMPAC mark;
// returns its line.
LineNo Reader::read_header(long counts[3]) {
  // The line above the header is the title, so the last line seen is kept until the header turns
  // up.
  std::string previous;
  bool punch = false;
  while (true) {
    if (!in_.next()) {
      // No line was ever read, which deserves a plainer message than a missing header.
      if (in_.number() == 0) fail("the file is empty");
      fail(punch ? "the AIMPAC block has no header line (GAUSSIAN or GTO, MOL ORBITALS, PRIMITIVES, NUCLEI)"
                 : "no header line (GAUSSIAN or GTO, MOL ORBITALS, PRIMITIVES, NUCLEI)");
    }
    if (in_.line().find(aimpac_mark) != std::string::npos) punch = true;
    if (header_line(in_.line(), counts)) break;
    previous = in_.line();
  }
  if (punch) m_.producer = "GAMESS";
  // When the header follows the mark directly there is no title line, and the mark must not be
  // taken for one.
  if (previous.find(aimpac_mark) == std::string::npos) m_.title = trimmed(previous);
  return in_.number();
}

// An atom line: label, (CENTRE n), x y z, CHARGE = z.
void Reader::read_atom(std::size_t a) {
  next("all atoms are listed");
  // The three anchors are looked for from left to right, each after the one before, so that the
  // coordinates are what lies between the closing bracket and CHARGE.
  const std::string& l = in_.line();
  const auto centre = l.find("(CENTRE");
  const auto close = l.find(')', centre == std::string::npos ? 0 : centre);
  const auto charge = l.find("CHARGE", close == std::string::npos ? 0 : close);
  if (centre == std::string::npos || close == std::string::npos || charge == std::string::npos)
    fail("an atom line needs: label, (CENTRE n), x y z, CHARGE = z");
  // x, y and z by pattern: fixed fields can run together ("-2.23967118-11.74497789").
  const std::string xyz = l.substr(close + 1, charge - close - 1);
  const char* p = xyz.c_str();
  Vec3 position;
  for (std::size_t k = 0; k < 3; ++k) {
    char* end = nullptr;
    // strtod stops where a number cannot go on, here at the second minus sign, and the next round
    // starts from that point.
    position[k] = std::strtod(p, &end);
    if (end == p) fail("an atom line needs three coordinates (bohr) after (CENTRE n)");
    p = end;
  }
  if (!trimmed(p).empty()) fail("more than three coordinates on an atom line");
  const auto eq = l.find('=', charge);
  const auto cw = eq == std::string::npos ? std::vector<std::string>{} : words(l.substr(eq + 1));
  if (cw.empty()) fail("no value after CHARGE =");
  const double q = real(cw[0], "the nuclear charge");
  if (q < 0 || q > max_Z) fail("nuclear charge out of range: " + cw[0]);
  // The element from the label's letters ("O    1", "Li1", "Ce1"), else from the charge.
  std::string letters;
  for (char c : l.substr(0, centre)) {
    if (std::isalpha(static_cast<unsigned char>(c))) letters += c;
    else if (!letters.empty()) break;
  }
  // Two letters are tried before one, otherwise "Ce1" would be read as C. A label such as "O    1"
  // gives a single letter and goes straight to the second try.
  int z = letters.size() >= 2 ? element_of(letters.substr(0, 2)) : 0;
  if (z == 0 && !letters.empty()) z = element_of(letters.substr(0, 1));
  if (z == 0) z = static_cast<int>(std::lround(q));
  // The callback throws, so an atom that make_atom reports on is not added.
  Atom atom = make_atom(z, position, q, a, [&](AtomPart, const std::string& message) { fail(message); });
  atom.line = in_.number();
  m_.atoms.push_back(atom);
}

// The primitives' centres, types and exponents.
Primitives Reader::read_primitives(std::size_t nprim, std::size_t natom) {
  // Kept to name the right line later. With 20 assignments a line, primitive 45 has index 44, and
  // 44 / 20 = 2 puts it two lines below the first.
  const LineNo assignments_line = in_.number() + 1;
  const std::vector<long> centres = assignments("CENTRE ASSIGNMENTS", nprim);
  const LineNo types_line = in_.number() + 1;
  const std::vector<long> types = assignments("TYPE ASSIGNMENTS", nprim);
  Primitives p;
  for (std::size_t i = 0; i < nprim; ++i) {
    // Checked before the 1 is taken off below, so the stored index lies in 0..natom-1.
    if (centres[i] < 1 || centres[i] > static_cast<long>(natom))
      in_.fail_at(assignments_line + static_cast<LineNo>(i / 20), "primitive " + std::to_string(i + 1) + " on centre " +
                                                                    std::to_string(centres[i]) + ", but the file has " +
                                                                    std::to_string(natom));
    std::array<int, 3> abc{};
    // The value comes from a field of at most three characters, so the cast to int loses nothing.
    if (!primitive_powers(static_cast<int>(types[i]), abc))
      in_.fail_at(types_line + static_cast<LineNo>(i / 20), "primitive type " + std::to_string(types[i]) +
                                                              (types[i] > 56 ? " (beyond h) is not computed" : " is not one of 1..56"));
    p.centres.push_back(static_cast<std::size_t>(centres[i] - 1));
    p.types.push_back(static_cast<int>(types[i]));
  }
  while (p.exponents.size() < nprim) {
    next("all exponents are listed");
    const std::string& l = in_.line();
    if (l.rfind("EXPONENTS", 0) != 0) fail("a line of EXPONENTS expected (" + std::to_string(p.exponents.size()) + " of " + std::to_string(nprim) + " read)");
    // Skips the nine letters of EXPONENTS. Unlike the assignments, exponents are split at blanks.
    for (const std::string& w : words(l.substr(9))) {
      if (p.exponents.size() == nprim) fail("more exponents than the header's " + std::to_string(nprim) + " primitives");
      const double e = real(w, "an exponent");
      // Also keeps out zero and negative exponents, whose functions would not fall off with
      // distance.
      if (!(e >= 1e-12 && e <= 1e12)) fail("exponent out of range: " + w);
      p.exponents.push_back(e);
    }
  }
  return p;
}

// The orbitals with their coefficients, to END DATA; `zero` stays true while every
// energy is 0.
std::vector<std::vector<double>> Reader::read_orbitals(std::size_t nmo, std::size_t nprim, bool& zero) {
  std::vector<std::vector<double>> coefficients(nmo);
  for (std::size_t k = 0; k < nmo; ++k) {
    next("all orbitals are listed");
    if (in_.line().rfind("MO", 0) != 0)
      fail("orbital " + std::to_string(k + 1) + " of " + std::to_string(nmo) + " expected (MO ... OCC NO = ... ORB. ENERGY = ...)");
    Orbital o;
    o.line = in_.number();
    o.occupation = after("OCC NO", "OCC NO =");
    o.energy = after("ENERGY", "ORB. ENERGY =");
    zero = zero && o.energy == 0.0;
    std::vector<double>& c = coefficients[k];
    // Coefficients run over as many lines as they need. If an orbital has too few, the next MO
    // line is read as numbers and refused at "MO".
    while (c.size() < nprim) {
      next("every orbital lists its coefficients");
      for (const std::string& w : words(in_.line())) {
        if (c.size() == nprim) fail("more coefficients than the header's " + std::to_string(nprim) + " primitives");
        c.push_back(real(w, "a coefficient"));
      }
    }
    m_.orbitals.push_back(o);
  }
  // Catches a header that declares too few orbitals: with 5 declared and 6 listed, the sixth MO
  // line stands where END DATA should.
  if (!in_.next() || trimmed(in_.line()).rfind("END DATA", 0) != 0)
    fail("END DATA expected after the " + std::to_string(nmo) + " orbitals the header declares");
  return coefficients;
}

// No spin marks: the orbitals of a restricted file hold up to two electrons and are
// orthogonal; an unrestricted file lists its alpha orbitals, then its beta ones.
void Reader::split_spins() {
  // One occupation above 1 is enough to show spatial orbitals, and then no split is looked for.
  // The 1e-6 leaves room for rounding in the file.
  bool spin_orbitals = true;
  for (const Orbital& o : m_.orbitals) spin_orbitals = spin_orbitals && o.occupation <= 1.0 + 1e-6;
  if (spin_orbitals && m_.orbitals.size() > 1) {
    const std::size_t split = first_overlapping_orbital(m_);
    if (split < m_.orbitals.size()) {
      // `split` counts from 0: with 9 orbitals and split = 5, MO 6 to 9 become beta and 5 stay
      // alpha.
      for (std::size_t k = split; k < m_.orbitals.size(); ++k) m_.orbitals[k].spin = Spin::beta;
      note("the orbitals from MO " + std::to_string(split + 1) +
           " on overlap earlier ones: read as the beta orbitals of an unrestricted file (" +
           std::to_string(split) + " alpha, " + std::to_string(m_.orbitals.size() - split) + " beta)");
    }
  }
}

// The order of the calls is that of the file, since each one continues at the line where the last
// one stopped.
Read Reader::read() {
  m_.source = in_.name();
  m_.format = "wfn";
  long counts[3] = {0, 0, 0};
  const LineNo header = read_header(counts);
  const auto nmo = static_cast<std::size_t>(counts[0]), nprim = static_cast<std::size_t>(counts[1]),
             natom = static_cast<std::size_t>(counts[2]);
  if (nmo == 0 || nprim == 0 || natom == 0) in_.fail_at(header, "the header declares no orbitals, primitives or nuclei");
  // Tested before any of the counts sizes a vector or drives a loop.
  if (nprim > 100000000 || nmo > 1000000 || natom > 1000000) in_.fail_at(header, "counts beyond any file");

  for (std::size_t a = 0; a < natom; ++a) read_atom(a);
  const Primitives p = read_primitives(nprim, natom);
  // A single orbital with energy 0 says nothing about the file, so the test needs at least two.
  bool zero = nmo > 1;
  const std::vector<std::vector<double>> coefficients = read_orbitals(nmo, nprim, zero);
  if (zero) {
    m_.has_energies = false;
    note("every orbital energy of the file is 0 (natural orbitals?): the file has no orbital energies");
  }
  // Must come before split_spins, which measures overlaps between the orbitals over this basis.
  set_primitive_basis(m_, p, coefficients, header);
  split_spins();
  return Read{std::move(m_), std::move(messages_)};
}

}  // namespace

bool looks_like_wfn(const std::vector<std::string_view>& first_lines) {
  // The header counts only on the first two lines, that is with or without a title above it; the
  // AIMPAC mark counts on any of the lines given.
  for (std::size_t k = 0; k < first_lines.size(); ++k) {
    if (k <= 1 && header_line(std::string(first_lines[k]))) return true;
    if (first_lines[k].find(aimpac_mark) != std::string_view::npos) return true;
  }
  // A GAMESS punch file: its AIMPAC block may come after a long basis.
  return !first_lines.empty() && trimmed_view(first_lines[0]) == "$DATA" &&
         first_lines.size() >= 2;
}

Read read_wfn(LineSource& source) { return Reader(source).read(); }

Read read_wfn_text(const std::string& text, const std::string& name) {
  // The source lives only for this call; `name` is what it goes by.
  LineSource source = LineSource::text(text, name);
  return read_wfn(source);
}

}  // namespace smear::cube
