/*
 * Reads a wfx file, whose data stand in named, tagged sections, into a Wavefunction. A first pass,
 * scan, takes in the whole file and sorts its words into a map of sections, each word with its
 * line; the later stages only look sections up there, so the file may list them in any order. The
 * declared counts of nuclei, primitives and orbitals fix how many values the sections must hold.
 * Atoms, primitives, spins and coefficients are then read and checked against each other before
 * the primitives are made into the model's basis.
 */
#include "formats/aim/wfx_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "formats/words.h"
#include "formats/aim/primitives.h"
#include "model/atoms.h"
#include "model/elements.h"

namespace smear::cube {
namespace {

// A tag's name as compared: without blanks, lower case.
std::string tag_key(const std::string& s) {
  // "Molecular Orbital Energies" becomes "molecularorbitalenergies", the form in which sections
  // are stored and looked up, so blanks and case in a tag do not matter.
  std::string k;
  for (char c : s)
    if (c != ' ' && c != '\t') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// A word of a section with its own line, so that a bad value deep in a long section can be
// reported where it stands. Words from the file are never empty, which leaves the empty text free
// to mark the start of an orbital.
struct Token {
  std::string text;
  LineNo line;
};

// One section: where it opens, its text and its tokens; a nested <MO Number> leaves a
// mark (an empty token) in its parent.
struct Section {
  LineNo line = 0;
  // The trimmed pieces joined by line breaks, for sections read as prose such as the title;
  // numbers are taken from the tokens.
  std::string text;
  std::vector<Token> tokens;
};

// Holds the sections and the model built from them. One Reader serves one file, as read() moves
// the model and the messages out.
class Reader {
 public:
  explicit Reader(LineSource& in) : in_(in) {}
  Read read();

 private:
  void note(std::string text) { messages_.push_back({Severity::note, std::move(text)}); }
  void check_counts(const std::vector<double>& occupations);
  void read_atoms(std::size_t n);
  Primitives read_primitives(std::size_t np, long nuclei);
  std::vector<int> spin_types(std::size_t no, const std::vector<double>& occupations);
  std::vector<std::vector<double>> read_coefficients(std::size_t no, std::size_t np, std::vector<LineNo>& mo_lines) const;
  std::vector<std::vector<double>> add_orbitals(const std::vector<int>& spins, const std::vector<double>& occupations,
                                                const std::vector<double>& energies,
                                                const std::vector<std::vector<double>>& coefficients,
                                                const std::vector<LineNo>& mo_lines);
  [[noreturn]] void fail_at(LineNo line, const std::string& message) const { in_.fail_at(line, message); }
  void scan();
  // Takes the squeezed key, not the name as written. The pointer stays good after scan, since
  // nothing is added to the map from then on.
  const Section* find(const std::string& key) const {
    const auto it = sections_.find(key);
    return it == sections_.end() ? nullptr : &it->second;
  }
  // `name` serves only the error message; callers that have already found the section pass an
  // empty one. The line reported is the last of the file, as scan has read to the end.
  const Section& need(const std::string& key, const std::string& name) const {
    const Section* s = find(key);
    if (!s) fail_at(in_.number(), "no <" + name + "> section");
    return *s;
  }
  double real(const Token& t, const std::string& what) const {
    std::string s = t.text;
    // Fortran's D exponents are turned into E for strtod: "0.1D+02" is read as 10. The error
    // message still quotes the token as the file has it.
    for (char& c : s)
      if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail_at(t.line, "not a number in <" + what + ">: " + t.text);
    return v;
  }
  long integer(const Token& t, const std::string& what) const {
    char* end = nullptr;
    const long v = std::strtol(t.text.c_str(), &end, 10);
    if (end == t.text.c_str() || *end != '\0') fail_at(t.line, "not a whole number in <" + what + ">: " + t.text);
    return v;
  }
  long count(const std::string& name) const {
    const Section& s = need(tag_key(name), name);
    if (s.tokens.size() != 1) fail_at(s.line, "<" + name + "> needs one whole number");
    const long v = integer(s.tokens[0], name);
    // With this range held, the counts can be cast to an unsigned size, and 3 * n for the
    // coordinates cannot overflow it.
    if (v < 0 || v > 100000000) fail_at(s.tokens[0].line, "<" + name + "> out of range: " + s.tokens[0].text);
    return v;
  }
  std::vector<double> reals(const std::string& name, std::size_t n) const {
    const Section& s = need(tag_key(name), name);
    // Exactly n values are required, so callers can index the result up to n - 1, and token i of
    // the section is the source of value i.
    if (s.tokens.size() != n)
      fail_at(s.line, "<" + name + "> holds " + std::to_string(s.tokens.size()) + " values, not " + std::to_string(n));
    std::vector<double> v;
    for (const Token& t : s.tokens) v.push_back(real(t, name));
    return v;
  }
  std::vector<long> integers(const std::string& name, std::size_t n) const {
    const Section& s = need(tag_key(name), name);
    if (s.tokens.size() != n)
      fail_at(s.line, "<" + name + "> holds " + std::to_string(s.tokens.size()) + " values, not " + std::to_string(n));
    std::vector<long> v;
    for (const Token& t : s.tokens) v.push_back(integer(t, name));
    return v;
  }

  LineSource& in_;
  Wavefunction m_;
  std::vector<Message> messages_;  // what the reader says of the file
  // By squeezed key; filled by scan and only read afterwards.
  std::map<std::string, Section> sections_;
  bool orca_ = false;
};

// Walks each line from tag to tag. What lies before a tag goes to the section open at that point,
// then the tag opens or closes one. For "<MO Number> 1 </MO Number>" that is: open, the token "1",
// close.
void Reader::scan() {
  // A stack, innermost section last; the name as written is kept for messages.
  std::vector<std::pair<std::string, std::string>> open;  // key, name as written
  while (in_.next()) {
    const std::string& line = in_.line();
    const std::string t = trimmed(line);
    if (t.empty()) continue;
    // Comment lines are skipped whole, even inside a section, except that one of them can name the
    // producer.
    if (t[0] == '#') {
      if (t.find("produced by ORCA") != std::string::npos) orca_ = true;
      continue;
    }
    std::size_t i = 0;
    while (i < line.size()) {
      const std::size_t lt = line.find('<', i);
      const std::string data = line.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
      // Text outside all sections is dropped; inside nested ones it goes to the innermost only, so
      // an orbital's number does not end up among the coefficients.
      if (!open.empty()) {
        Section& s = sections_[open.back().first];
        if (const std::string t = trimmed(data); !t.empty()) {
          if (!s.text.empty()) s.text += '\n';
          s.text += t;
        }
        std::size_t k = 0;
        while (k < data.size()) {
          while (k < data.size() && (data[k] == ' ' || data[k] == '\t' || data[k] == '\r')) ++k;
          const std::size_t b = k;
          while (k < data.size() && data[k] != ' ' && data[k] != '\t' && data[k] != '\r') ++k;
          if (k > b) s.tokens.push_back({data.substr(b, k - b), in_.number()});
        }
      }
      if (lt == std::string::npos) break;
      const std::size_t gt = line.find('>', lt);
      if (gt == std::string::npos) in_.fail("a tag without its closing >");
      const bool closing = lt + 1 < line.size() && line[lt + 1] == '/';
      // Skips "<" or "</" and stops before ">": in "</Title>" the name starts 2 after the bracket
      // and is 7 - 0 - 2 = 5 characters long.
      const std::string name = trimmed(line.substr(lt + (closing ? 2 : 1), gt - lt - (closing ? 2 : 1)));
      const std::string key = tag_key(name);
      if (key.empty()) in_.fail("an empty tag");
      if (closing) {
        // Sections must close in the reverse order of their opening.
        if (open.empty() || open.back().first != key)
          in_.fail("</" + name + "> closes " + (open.empty() ? std::string("no open section") : "<" + open.back().second + ">"));
        open.pop_back();
      } else {
        // Goes to the parent before the new section is opened. With two primitives and two
        // orbitals the parent's tokens read: mark, c1, c2, mark, c1, c2.
        if (key == "monumber" && !open.empty()) sections_[open.back().first].tokens.push_back({"", in_.number()});
        // Without this a repeated section would be appended to the first and its values counted
        // together.
        if (key != "monumber" && sections_.count(key))
          in_.fail("a second <" + name + "> section (the first is on line " + std::to_string(sections_[key].line) + ")");
        Section& s = sections_[key];
        // <MO Number> repeats: its section keeps the line of the first one.
        if (key != "monumber" || s.line == 0) s.line = in_.number();
        open.emplace_back(key, name);
      }
      // Goes on right behind the tag, so several tags and their data can share a line.
      i = gt + 1;
    }
  }
  if (in_.number() == 0) in_.fail("the file is empty");
  if (!open.empty()) in_.fail("the file ends inside <" + open.back().second + ">");
}

// The file's own counts against what it holds: the orbitals numbered 1, 2, ... in order,
// the electrons those the orbitals hold and the nuclei less the net charge leave, alpha and
// beta adding up to them. (An EDF block's core electrons are counted but not in orbitals.)
// A net charge that disagrees is only said: ORCA's orca_2aim writes 0 for any charge, and
// nothing here is computed from it.
void Reader::check_counts(const std::vector<double>& occupations) {
  // The numbers of all <MO Number> tags have gathered in one section, in file order, so the k-th
  // token belongs to the k-th orbital.
  if (const Section* numbers = find("monumber")) {
    if (numbers->tokens.size() != occupations.size())
      fail_at(numbers->line, "<MO Number> holds " + std::to_string(numbers->tokens.size()) + " numbers for " +
                                 std::to_string(occupations.size()) + " orbitals");
    for (std::size_t k = 0; k < numbers->tokens.size(); ++k)
      if (integer(numbers->tokens[k], "MO Number") != static_cast<long>(k + 1))
        fail_at(numbers->tokens[k].line, "orbital " + std::to_string(k + 1) + " is numbered " + numbers->tokens[k].text);
  }
  if (!find("numberofelectrons") || find("numberofedfprimitives")) return;
  const long electrons = count("Number of Electrons");
  const LineNo line = need("numberofelectrons", "").line;
  double held = 0.0;
  for (double q : occupations) held += q;
  // The tolerance grows with the count, as rounding in the occupations adds up: 0.005 for 50
  // electrons, and never less than 1e-4.
  if (std::abs(held - static_cast<double>(electrons)) > 1e-4 * std::max(1.0, static_cast<double>(electrons)))
    fail_at(line, "<Number of Electrons> is " + std::to_string(electrons) + ", but the orbitals hold " +
                      std::to_string(held));
  if (find("netcharge")) {
    const double charge = reals("Net Charge", 1)[0];
    long nuclear = 0;
    for (const Atom& a : m_.atoms) nuclear += a.electrons();
    // Nuclei of 10 and 9 electrons make a charge of 1; a file that says 0 gets the note and is
    // still read.
    if (std::abs(static_cast<double>(nuclear - electrons) - charge) > 1e-6)
      note("<Net Charge> is " + need("netcharge", "").tokens[0].text + ", but the nuclei (" +
           std::to_string(nuclear) + ") and " + std::to_string(electrons) + " electrons make " +
           std::to_string(nuclear - electrons) + ": the electrons are those of the orbitals");
  }
  if (find("numberofalphaelectrons") && find("numberofbetaelectrons")) {
    const long alpha = count("Number of Alpha Electrons"), beta = count("Number of Beta Electrons");
    if (alpha + beta != electrons)
      fail_at(need("numberofalphaelectrons", "").line, std::to_string(alpha) + " alpha and " + std::to_string(beta) +
                                                           " beta electrons are not the " + std::to_string(electrons) +
                                                           " of <Number of Electrons>");
  }
}

void Reader::read_atoms(std::size_t n) {
  const std::vector<long> z = integers("Atomic Numbers", n);
  // Three values an atom, one atom after the other: the second atom takes values 3, 4 and 5,
  // counted from 0.
  const std::vector<double> xyz = reals("Nuclear Cartesian Coordinates", 3 * n);
  std::vector<double> charges;
  if (find("nuclearcharges")) charges = reals("Nuclear Charges", n);
  for (std::size_t a = 0; a < n; ++a) {
    const Vec3 position{xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]};
    // The charges section is optional; without it make_atom is given no charge.
    const std::optional<double> charge = charges.empty() ? std::nullopt : std::optional<double>(charges[a]);
    // The callback throws, blaming the section that holds the part at fault, so an atom that is
    // reported on is not added.
    Atom atom = make_atom(z[a], position, charge, a, [&](AtomPart part, const std::string& message) {
      fail_at(need(part == AtomPart::number     ? "atomicnumbers"
                   : part == AtomPart::position ? "nuclearcartesiancoordinates"
                                                : "nuclearcharges",
                   "")
                  .line,
              message);
    });
    atom.line = need("atomicnumbers", "").line;
    m_.atoms.push_back(atom);
  }
}

Primitives Reader::read_primitives(std::size_t np, long nuclei) {
  Primitives p;
  const std::vector<long> centres = integers("Primitive Centers", np);
  const std::vector<long> types = integers("Primitive Types", np);
  p.exponents = reals("Primitive Exponents", np);
  for (std::size_t i = 0; i < np; ++i) {
    // Centres count from 1 in the file and from 0 in the model; the test comes first so that the
    // index below stays in range.
    if (centres[i] < 1 || centres[i] > nuclei)
      fail_at(need("primitivecenters", "").tokens[i].line, "primitive " + std::to_string(i + 1) + " on centre " +
                                                               std::to_string(centres[i]) + ", but the file has " +
                                                               std::to_string(nuclei));
    std::array<int, 3> abc{};
    // The upper limit is tested before the cast to int, which a larger number might not fit.
    if (types[i] > 56 || !primitive_powers(static_cast<int>(types[i]), abc))
      fail_at(need("primitivetypes", "").tokens[i].line, "primitive type " + std::to_string(types[i]) +
                                                             (types[i] > 56 ? " (beyond h) is not computed" : " is not one of 1..56"));
    // Tokens and exponents run in step, so token i gives both the line and the text as written.
    if (!(p.exponents[i] >= 1e-12 && p.exponents[i] <= 1e12))
      fail_at(need("primitiveexponents", "").tokens[i].line, "exponent out of range: " + need("primitiveexponents", "").tokens[i].text);
    p.centres.push_back(static_cast<std::size_t>(centres[i] - 1));
    p.types.push_back(static_cast<int>(types[i]));
  }
  return p;
}

// Spin labels: "Alpha and Beta", "Alpha", "Beta"; missing: spatial orbitals. One per
// orbital: 1 alpha, 2 beta, 3 both.
std::vector<int> Reader::spin_types(std::size_t no, const std::vector<double>& occupations) {
  std::vector<int> spins(no, 3);  // 1 alpha, 2 beta, 3 both
  if (const Section* s = find("molecularorbitalspintypes")) {
    // k counts orbitals and t tokens; they drift apart because one label may take three words.
    std::size_t k = 0, t = 0;
    const auto& tk = s->tokens;
    while (t < tk.size()) {
      if (k == no) fail_at(tk[t].line, "<Molecular Orbital Spin Types> lists more than " + std::to_string(no) + " orbitals");
      // The three-word label must be tried before the lone Alpha, which would match its first
      // word. "Alpha and Beta Alpha Beta" gives 3, 1, 2.
      if (tk[t].text == "Alpha" && t + 2 < tk.size() + 0 && tk[t + 1].text == "and" && tk[t + 2].text == "Beta") spins[k++] = 3, t += 3;
      else if (tk[t].text == "Alpha") spins[k++] = 1, ++t;
      else if (tk[t].text == "Beta") spins[k++] = 2, ++t;
      else fail_at(tk[t].line, "a spin type is Alpha, Beta or Alpha and Beta, not \"" + tk[t].text + "\"");
    }
    // A present section must label each orbital; only a missing one leaves them all spatial.
    if (k != no) fail_at(s->line, "<Molecular Orbital Spin Types> lists " + std::to_string(k) + " of " + std::to_string(no) + " orbitals");
  }
  // An orbital that holds more than one electron is spatial, whatever its label says.
  bool relabelled = false;
  // The 1e-6 lets an occupation of 1 carry some rounding. This comes before add_orbitals, which
  // decides from the final labels whether the file is unrestricted.
  for (std::size_t k = 0; k < no; ++k)
    if (spins[k] != 3 && occupations[k] > 1.0 + 1e-6) spins[k] = 3, relabelled = true;
  if (relabelled) note("orbitals labelled Alpha or Beta hold two electrons: read as spatial orbitals");
  return spins;
}

// Each orbital's coefficients, and the line of its <MO Number>.
std::vector<std::vector<double>> Reader::read_coefficients(std::size_t no, std::size_t np, std::vector<LineNo>& mo_lines) const {
  const Section& mo = need("molecularorbitalprimitivecoefficients", "Molecular Orbital Primitive Coefficients");
  std::vector<std::vector<double>> coefficients;
  // An empty token starts a new orbital and the tokens after it fill that orbital, up to np
  // values.
  for (const Token& t : mo.tokens) {
    if (t.text.empty()) {
      if (coefficients.size() == no) fail_at(t.line, "more than the " + std::to_string(no) + " orbitals the file declares");
      // The orbital before is checked when the next one starts; the last has no successor and is
      // checked after the loop.
      if (!coefficients.empty() && coefficients.back().size() != np)
        fail_at(t.line, "orbital " + std::to_string(coefficients.size()) + " has " + std::to_string(coefficients.back().size()) +
                            " of " + std::to_string(np) + " coefficients");
      coefficients.emplace_back();
      // Filled in step with the coefficients, so entry k is the line of orbital k.
      mo_lines.push_back(t.line);
      continue;
    }
    if (coefficients.empty()) fail_at(t.line, "a coefficient before the first <MO Number>");
    if (coefficients.back().size() == np)
      fail_at(t.line, "orbital " + std::to_string(coefficients.size()) + " has more than " + std::to_string(np) + " coefficients");
    coefficients.back().push_back(real(t, "Molecular Orbital Primitive Coefficients"));
  }
  // no is at least 1 here, so when the sizes agree there is a last orbital for back() to look at.
  if (coefficients.size() != no || coefficients.back().size() != np)
    fail_at(mo.line, "<Molecular Orbital Primitive Coefficients> holds " + std::to_string(coefficients.size()) +
                         " orbitals (the last with " + std::to_string(coefficients.empty() ? 0 : coefficients.back().size()) +
                         " coefficients), not " + std::to_string(no) + " of " + std::to_string(np));
  return coefficients;
}

// The orbitals of the file, a spatial one in an unrestricted file as one of each spin;
// their coefficients in the same order.
std::vector<std::vector<double>> Reader::add_orbitals(const std::vector<int>& spins, const std::vector<double>& occupations,
                                                      const std::vector<double>& energies,
                                                      const std::vector<std::vector<double>>& coefficients,
                                                      const std::vector<LineNo>& mo_lines) {
  // Only a beta label makes the file unrestricted; without one all orbitals go into a single set.
  bool unrestricted = false;
  for (int s : spins) unrestricted = unrestricted || s == 2;
  // Grows in step with m_.orbitals, because splitting spatial orbitals can leave more orbitals
  // than the file lists.
  std::vector<std::vector<double>> per_orbital;
  for (std::size_t k = 0; k < spins.size(); ++k) {
    Orbital o;
    o.energy = energies[k];
    o.line = mo_lines[k];
    if (!unrestricted || spins[k] != 3) {
      o.spin = unrestricted && spins[k] == 2 ? Spin::beta : Spin::alpha;
      o.occupation = occupations[k];
      m_.orbitals.push_back(o);
      per_orbital.push_back(coefficients[k]);
    } else {
      // A spatial orbital in an unrestricted file: one of each spin.
      o.occupation = 0.5 * occupations[k];
      m_.orbitals.push_back(o);
      per_orbital.push_back(coefficients[k]);
      o.spin = Spin::beta;
      m_.orbitals.push_back(o);
      per_orbital.push_back(coefficients[k]);
    }
  }
  return per_orbital;
}

// Scans first, then checks the counts, as the sizes of the later sections are judged by them.
// Spins need the occupations, and add_orbitals needs both of these and the coefficients.
Read Reader::read() {
  m_.source = in_.name();
  m_.format = "wfx";
  scan();
  if (orca_) m_.producer = "ORCA";
  if (const Section* t = find("title")) m_.title = t->text;
  // "Restricted B3LYP", "Unrestricted HF": the method is the last word.
  if (const Section* model = find("model"); model && !model->tokens.empty()) m_.method = model->tokens.back().text;
  // A missing or empty section passes; a first word other than GTO is refused, since the basis is
  // built from Gaussians.
  if (const Section* k = find("keywords"); k && !k->tokens.empty() && k->tokens[0].text != "GTO")
    fail_at(k->line, "<Keywords> " + k->tokens[0].text + ": only Gaussian-type functions (GTO) are read");

  const long nuclei = count("Number of Nuclei");
  const long nprim = count("Number of Primitives");
  const long nmo = count("Number of Occupied Molecular Orbitals");
  if (nuclei < 1) fail_at(need("numberofnuclei", "").line, "<Number of Nuclei> is 0");
  if (nprim < 1) fail_at(need("numberofprimitives", "").line, "<Number of Primitives> is 0");
  if (nmo < 1) fail_at(need("numberofoccupiedmolecularorbitals", "").line, "the file has no orbitals");
  const auto n = static_cast<std::size_t>(nuclei), np = static_cast<std::size_t>(nprim), no = static_cast<std::size_t>(nmo);

  read_atoms(n);
  const Primitives p = read_primitives(np, nuclei);
  const std::vector<double> occupations = reals("Molecular Orbital Occupation Numbers", no);
  const std::vector<double> energies = reals("Molecular Orbital Energies", no);
  const std::vector<int> spins = spin_types(no, occupations);
  std::vector<LineNo> mo_lines;
  const std::vector<std::vector<double>> coefficients = read_coefficients(no, np, mo_lines);
  const std::vector<std::vector<double>> per_orbital = add_orbitals(spins, occupations, energies, coefficients, mo_lines);
  // A single orbital of energy 0 proves nothing, so the test needs at least two.
  bool zero = no > 1;
  for (double e : energies) zero = zero && e == 0.0;
  if (zero) {
    m_.has_energies = false;
    note("every orbital energy of the file is 0 (natural orbitals?): the file has no orbital energies");
  }
  if (const Section* edf = find("numberofedfprimitives"))
    note("the file's EDF block (a core density of " +
         (edf->tokens.empty() ? std::string("?") : edf->tokens[0].text) +
         " primitives) is left out: density and populations are of the orbitals");
  // Given the occupations as the file lists them, since <MO Number> counts those and not the
  // orbitals after splitting. The atoms must be in place, as their electrons are summed for the
  // net charge.
  check_counts(occupations);
  // Takes the coefficients in the order of m_.orbitals, so per_orbital is passed and not the list
  // as read.
  set_primitive_basis(m_, p, per_orbital, need("primitivetypes", "").line);
  return Read{std::move(m_), std::move(messages_)};
}

}  // namespace

bool looks_like_wfx(const std::vector<std::string_view>& first_lines) {
  for (const std::string_view l : first_lines) {
    if (l.find('<') == std::string_view::npos) continue;  // no tag (nearly every line of another format)
    const std::string_view t = trimmed_view(l);
    // A tag quoted in a comment line does not count.
    if (t.empty() || t[0] == '#') continue;
    // One of these tags on any line given is enough, so a comment block above the first section
    // does no harm.
    for (const char* tag : {"<Title>", "<Keywords>", "<Number of Nuclei>", "<Number of Primitives>"})
      if (t.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

Read read_wfx(LineSource& source) { return Reader(source).read(); }

Read read_wfx_text(const std::string& text, const std::string& name) {
  // The source lives only for this call; `name` is what it goes by.
  LineSource source = LineSource::text(text, name);
  return read_wfx(source);
}

}  // namespace smear::cube
