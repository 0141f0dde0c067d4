/*
 * Turns a formatted checkpoint file into the program's Wavefunction plus notes on what was assumed
 * or left out. Reader::read() first goes through the whole file and keeps its records by name, so
 * their order in the file does not matter to the steps that follow. Those steps then run in a
 * fixed order, since each builds on what earlier ones put in the shared model: shells are checked
 * against the atoms, orbitals and densities against the basis size, and inferred cores against the
 * nuclei. Conversion from the file's function order to the model's comes last. Bad input ends the
 * reading through fail or fail_at, neither of which returns; doubtful but usable input leaves a
 * note.
 */
#include "formats/fchk/fchk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "formats/words.h"
#include "model/atoms.h"
#include "model/elements.h"

namespace smear::cube {
namespace {

// A record's head: the name in the first 40 columns, then the type letter, and for an
// array "N=" and the count, for a scalar its value.
struct Head {
  std::string name;
  char type = 0;
  bool array = false;
  // The number after "N="; it stays 0 for a scalar. When the text overflows, strtoll leaves the
  // largest long long here and count_too_large is set.
  long long count = 0;
  bool count_too_large = false;  // beyond a long long
  // Filled for scalars only: all the text after the type letter, trimmed, still to be parsed.
  std::string value;
};

// Splits a line by its columns and gives nullopt for whatever is not a head, so it serves both the
// main loop, where that is an error, and looks_like_fchk, where it is an answer. An overflowing
// count is still a head, so that check_count can report it by name.
std::optional<Head> record_head(const std::string& line) {
  // The type letter stands in column 44, after the name and three blanks, so a shorter line cannot
  // be a head. The test also keeps substr(40) within the line.
  if (line.size() < 44) return std::nullopt;
  const auto w = words(line.substr(40));
  if (w.empty() || w[0].size() != 1 || std::string("IRCL").find(w[0][0]) == std::string::npos) return std::nullopt;
  Head h;
  h.name = trimmed(line.substr(0, 40));
  if (h.name.empty()) return std::nullopt;
  h.type = w[0][0];
  if (w.size() >= 2 && w[1].rfind("N=", 0) == 0) {
    // The count may touch the sign or stand apart: "N=12" gives it from the same word, "N=   12"
    // from the next. With neither, the text is empty and the line is refused below.
    const std::string n = w[1].size() > 2 ? w[1].substr(2) : (w.size() >= 3 ? w[2] : "");
    char* end = nullptr;
    errno = 0;
    h.count = std::strtoll(n.c_str(), &end, 10);
    if (n.empty() || *end != '\0' || h.count < 0) return std::nullopt;
    h.count_too_large = errno == ERANGE;
    h.array = true;
  } else {
    // The search starts at column 40 because the name may hold the same letter, as the C in
    // "Charge" would for type C.
    const auto at = line.find(w[0], 40);
    h.value = trimmed(line.substr(at + 1));
  }
  return h;
}

struct Record {
  Head head;
  LineNo line = 0;
  std::vector<double> reals;
  std::vector<long long> integers;
};

// Components of Cartesian g and h as fchk files list them: x exponent rising, then y.
std::vector<std::array<int, 3>> reverse_alphabetical(int l) {
  // For l = 4 the list runs {0,0,4}, {0,1,3}, {0,2,2} and so on up to {4,0,0}: 15 entries, (l +
  // 1)(l + 2) / 2 in general. The z exponent is what the other two leave of l.
  std::vector<std::array<int, 3>> c;
  for (int a = 0; a <= l; ++a)
    for (int b = 0; b <= l - a; ++b) c.push_back({a, b, l - a - b});
  return c;
}

// Holds the state of one reading and is good for one call of read(), which moves the model and the
// messages out at its end.
class Reader {
 public:
  explicit Reader(LineSource& in) : in_(in) {}
  Read read();

 private:
  void note(std::string text) { messages_.push_back({Severity::note, std::move(text)}); }
  [[noreturn]] void fail(const std::string& message) const { in_.fail(message); }
  // The steps after the main loop run with the source already at its end, so they report the line
  // kept in the record at fault instead of the current one.
  [[noreturn]] void fail_at(LineNo line, const std::string& message) const { in_.fail_at(line, message); }

  // Fortran writes double exponents with D, which strtod does not take: "1.5D+01" becomes
  // "1.5E+01" and gives 15. Text left over after the number, infinities and NaN all fail, so later
  // steps can count on finite values.
  double real(const std::string& text, const std::string& record) const {
    std::string s = text;
    for (char& c : s)
      if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail("not a number in \"" + record + "\": " + text);
    return v;
  }
  long long integer(const std::string& text, const std::string& record) const {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') fail("not a whole number in \"" + record + "\": " + text);
    if (errno == ERANGE) fail("a whole number out of range in \"" + record + "\": " + text);
    return v;
  }
  void check_count(const Head& h) const;
  void read_values(Record& r);
  void skip_values(const Record& r);

  // Null when the file has no such record. The pointers and references handed out stay valid
  // through the later steps, because records_ does not change once the main loop is over.
  const Record* find(const std::string& name) const {
    const auto it = records_.find(name);
    return it == records_.end() ? nullptr : &it->second;
  }
  const Record& need(const std::string& name) const {
    const Record* r = find(name);
    // There is no record to point at, so the error names the line where reading stopped, which is
    // the end of the file for the steps that call this.
    if (!r) fail_at(in_.number(), "no \"" + name + "\" record");
    return *r;
  }
  // A whole-number scalar's value; `otherwise` when the file has no such record.
  long long scalar(const std::string& name, long long otherwise) const {
    const Record* r = find(name);
    if (!r) return otherwise;
    if (r->head.type != 'I' || r->head.array) fail_at(r->line, "\"" + name + "\" is not one whole number");
    return r->integers[0];
  }
  // A record of another type has an empty integers vector, so for the nonzero counts asked for
  // here a wrong type fails by its size too.
  const std::vector<long long>& integers(const std::string& name, std::size_t count) const {
    const Record& r = need(name);
    if (r.integers.size() != count)
      fail_at(r.line, "\"" + name + "\" holds " + std::to_string(r.integers.size()) + " values, not " +
                          std::to_string(count));
    return r.integers;
  }
  const std::vector<double>& reals(const std::string& name, std::size_t count) const {
    const Record& r = need(name);
    if (r.reals.size() != count)
      fail_at(r.line, "\"" + name + "\" holds " + std::to_string(r.reals.size()) + " values, not " +
                          std::to_string(count));
    return r.reals;
  }

  void read_atoms();
  void read_basis();
  void read_orbitals();
  std::pair<long long, long long> electron_counts(std::size_t nmo, LineNo line) const;
  void add_spin_orbitals(const Record& c, const Record* e, Spin spin, std::size_t nmo);
  bool occupations_in_energies(Spin spin, double top, long long count, std::size_t nmo) const;
  void set_occupations(std::size_t nmo, long long na, long long nb, bool unrestricted);
  void read_densities();
  void infer_cores();

  // Held by reference: the source must outlive the Reader.
  LineSource& in_;
  Wavefunction m_;
  std::vector<Message> messages_;  // what the reader says of the file
  // The second word of the job line, kept apart to recognise GHF files in read_orbitals.
  std::string method_;
  // When a name comes twice, the later record replaces the earlier one.
  std::map<std::string, Record> records_;
  // Each name once, at its first place. The map sorts by name, so this list is what lets the
  // densities come out in the file's order.
  std::vector<std::string> order_;  // the records' names as the file lists them
};

// An array's declared count against what the rest of the file can hold (a number and its
// separator take two bytes at least, a line of text or flags one), before anything is
// counted or kept for it.
void Reader::check_count(const Head& h) const {
  const std::string declared = "\"" + h.name + "\" declares ";
  if (h.count_too_large) fail(declared + "more values than any file holds");
  if (in_.size() == 0) return;  // a pipe or compressed content: the values themselves tell
  const std::size_t left = in_.bytes_after();
  const auto count = static_cast<unsigned long long>(h.count);
  // Text goes five strings to a line and flags 72, the same layout that skip_values steps over.
  const unsigned long long per_line = h.type == 'C' ? 5 : 72;
  // The + 1 allows for a last number without a separator: "1 2 3" is 5 bytes, and 5 / 2 + 1 = 3
  // values fit. Dividing the bytes, not multiplying the count, keeps a huge declared count from
  // overflowing.
  const bool fits = h.type == 'I' || h.type == 'R' ? count <= left / 2 + 1 : count / per_line <= left;
  if (!fits)
    fail(declared + std::to_string(h.count) + " values, more than the rest of the file (" + std::to_string(left) +
         " bytes) holds");
}

// The values of a numeric record, as many as it declares, over as many lines as they take.
// Room is made as values come (the declared count is the file's word, not its content).
void Reader::read_values(Record& r) {
  const auto count = static_cast<std::size_t>(r.head.count);
  // At most 65536 values are reserved ahead; a longer array grows as its numbers are really read.
  constexpr std::size_t first_room = std::size_t{1} << 16;
  if (r.head.type == 'R') r.reals.reserve(std::min(count, first_room));
  else r.integers.reserve(std::min(count, first_room));
  std::size_t got = 0;
  // An array declared with N=0 takes no line at all, so the next line is read as a head.
  while (got < count) {
    if (!in_.next())
      fail("the file ends inside \"" + r.head.name + "\" (line " + std::to_string(r.line) + "): " +
           std::to_string(got) + " of " + std::to_string(count) + " values");
    for (const std::string& w : words(in_.line())) {
      // The record must end with its line: a surplus number on the last line means that the count
      // and the content disagree, and it must not be dropped in silence.
      if (got == count) fail("more values than \"" + r.head.name + "\" declares (N=" + std::to_string(count) + ")");
      if (r.head.type == 'R') r.reals.push_back(real(w, r.head.name));
      else r.integers.push_back(integer(w, r.head.name));
      ++got;
    }
  }
}

// Text and logical arrays by their lines: 5 values of 12 characters, or 72 flags, a line.
void Reader::skip_values(const Record& r) {
  const long long per_line = r.head.type == 'C' ? 5 : 72;
  // Rounds up to whole lines: 7 strings take 7 / 5 = 1 line and one more for the remaining 2.
  // Adding the remainder test, not per_line - 1 before dividing, cannot overflow. The last line
  // skipped stays the current one, which read() uses for the Gaussian version.
  const long long lines = r.head.count / per_line + (r.head.count % per_line != 0);
  for (long long k = 0; k < lines; ++k)
    if (!in_.next())
      fail("the file ends inside \"" + r.head.name + "\" (line " + std::to_string(r.line) + ")");
}

// The length of "Atomic numbers" sets the number of atoms, and the other records are checked
// against it. Nuclear charges may be missing; make_atom then gets nullopt.
void Reader::read_atoms() {
  const Record* numbers = find("Atomic numbers");
  if (!numbers) fail_at(in_.number(), "no \"Atomic numbers\" record");
  const std::size_t n = numbers->integers.size();
  if (n == 0) fail_at(numbers->line, "\"Atomic numbers\" lists no atoms");
  // With the list's own length as the fallback, the comparison passes when the file has no such
  // scalar, so find() below is not null when it fails. The basis and orbital counts are checked
  // the same way.
  const long long declared = scalar("Number of atoms", static_cast<long long>(n));
  if (declared != static_cast<long long>(n))
    fail_at(find("Number of atoms")->line, "\"Number of atoms\" is " + std::to_string(declared) + ", but \"Atomic numbers\" lists " + std::to_string(n));
  const std::vector<double>& xyz = reals("Current cartesian coordinates", 3 * n);
  const Record* charges = find("Nuclear charges");
  if (charges && charges->reals.size() != n)
    fail_at(charges->line, "\"Nuclear charges\" holds " + std::to_string(charges->reals.size()) + " values, not " +
                               std::to_string(n));
  std::vector<std::string> ghosts;
  for (std::size_t a = 0; a < n; ++a) {
    // Coordinates come as x, y, z per atom: atom index 1 takes values 3, 4 and 5.
    const Vec3 position{xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]};
    const std::optional<double> charge = charges ? std::optional<double>(charges->reals[a]) : std::nullopt;
    // make_atom says which part of the atom it objects to, and the callback turns that into the
    // line of the record the part came from.
    Atom atom = make_atom(numbers->integers[a], position, charge, a, [&](AtomPart part, const std::string& message) {
      fail_at(part == AtomPart::number ? numbers->line
              : part == AtomPart::position ? need("Current cartesian coordinates").line
                                           : charges->line,
              message);
    });
    atom.line = numbers->line;
    if (charges && atom.ghost) ghosts.push_back(atom.symbol + std::to_string(a + 1));
    m_.atoms.push_back(atom);
  }
  if (!ghosts.empty()) {
    std::string list;
    for (const std::string& g : ghosts) list += (list.empty() ? "" : ", ") + g;
    note("ghost atoms (nuclear charge 0): " + list + "; their populations count basis functions only");
  }
}

// Builds the shells from parallel lists: one type, primitive count and atom per shell, and flat
// lists of exponents and coefficients for all shells in turn. An sp shell becomes two model
// shells, an s and a p on the same exponents.
void Reader::read_basis() {
  const Record& types = need("Shell types");
  const std::size_t nshell = types.integers.size();
  if (nshell == 0) fail_at(types.line, "\"Shell types\" lists no shells");
  const std::vector<long long>& nprim = integers("Number of primitives per shell", nshell);
  const std::vector<long long>& atom_of = integers("Shell to atom map", nshell);
  std::size_t total = 0;
  for (long long p : nprim) {
    // The range is checked before the cast, since a negative count would wrap to a huge size_t and
    // spoil the total that the exponent and coefficient lists must match.
    if (p < 1 || p > 1000) fail_at(need("Number of primitives per shell").line, "a shell of " + std::to_string(p) + " primitives");
    total += static_cast<std::size_t>(p);
  }
  const std::vector<double>& exponents = reals("Primitive exponents", total);
  const std::vector<double>& coefficients = reals("Contraction coefficients", total);
  const Record* sp = find("P(S=P) Contraction coefficients");
  // Runs through the primitives of all shells and is not reset between them: with 3 and then 1
  // primitives, the second shell reads index 3.
  std::size_t k = 0;
  for (std::size_t s = 0; s < nshell; ++s) {
    const long long t = types.integers[s];
    // Checked before the type is used as an angular momentum, which also keeps the index into the
    // spherical flags below within its array.
    if (t < -max_shell_l || t > max_shell_l) fail_at(types.line, "shell type " + std::to_string(t) + " (beyond h) is not computed");
    if (atom_of[s] < 1 || atom_of[s] > static_cast<long long>(m_.atoms.size()))
      fail_at(need("Shell to atom map").line, "a shell on atom " + std::to_string(atom_of[s]) + ", but the file has " +
                                                  std::to_string(m_.atoms.size()));
    Shell shell;
    // The file counts atoms from 1, the model from 0.
    shell.atom = static_cast<std::size_t>(atom_of[s] - 1);
    shell.l = t == -1 ? 0 : static_cast<int>(std::abs(t));
    // The sign is what counts ("Pure/Cartesian d shells" and its f kin, where a file has
    // them, say the same for d and f only).
    shell.spherical = t < -1;
    shell.line = types.line;
    shell.atom_line = need("Shell to atom map").line;
    // Copied while the exponent list is still empty, so the p part takes over the atom and lines
    // but collects its own primitives. It is thrown away unless the type is -1.
    Shell p = shell;
    p.l = 1;
    for (long long i = 0; i < nprim[s]; ++i, ++k) {
      if (!(exponents[k] >= 1e-12 && exponents[k] <= 1e12))
        fail_at(need("Primitive exponents").line, "exponent out of range: " + std::to_string(exponents[k]));
      shell.exponents.push_back(exponents[k]);
      shell.coefficients.push_back(coefficients[k]);
      if (t == -1) {
        if (!sp || sp->reals.size() != total)
          fail_at(types.line, "an sp shell (type -1) without \"P(S=P) Contraction coefficients\" for every primitive");
        p.exponents.push_back(exponents[k]);
        p.coefficients.push_back(sp->reals[k]);
      }
    }
    auto zero = [](const std::vector<double>& c) { return std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; }); };
    if (zero(shell.coefficients) || (t == -1 && zero(p.coefficients)))
      fail_at(need("Contraction coefficients").line, "shell " + std::to_string(s + 1) + " has only zero contraction coefficients");
    m_.shells.push_back(shell);
    // The p part must follow its s part directly, because the orbital coefficients list an sp
    // shell as s, then px, py, pz.
    if (t == -1) m_.shells.push_back(p);
  }
  // Each shell's first function is the sum of the sizes before it. An s, an sp and a pure d shell
  // start at 0, 1, 2 and 5, and the basis size is 10. Orbital rows and density matrices are
  // indexed by these places.
  std::size_t next = 0;
  for (Shell& s : m_.shells) {
    s.first = next;
    next += s.size();
  }
  m_.basis_size = next;
  bool spherical[max_shell_l + 1] = {};
  // One pure shell of an angular momentum is enough to set its flag; each shell still keeps its
  // own.
  for (const Shell& s : m_.shells) spherical[s.l] = spherical[s.l] || s.spherical;
  m_.spherical_d = spherical[2], m_.spherical_f = spherical[3], m_.spherical_g = spherical[4], m_.spherical_h = spherical[5];
  if (const long long declared = scalar("Number of basis functions", static_cast<long long>(next));
      declared != static_cast<long long>(next))
    fail_at(find("Number of basis functions")->line, "\"Number of basis functions\" is " + std::to_string(declared) +
                                                         ", but the shells give " + std::to_string(next));
}

// Works out how many orbitals there are, checks every array against that number before slicing it,
// and then adds the alpha set, the beta set if there is one, and the occupations.
void Reader::read_orbitals() {
  const std::size_t n = m_.basis_size;
  const Record& alpha = need("Alpha MO coefficients");
  const Record* alpha_energies = find("Alpha Orbital Energies");
  // The energies give the number of orbitals where present, then the independent functions, then
  // the basis size. It can be less than the basis size when linearly dependent functions were
  // removed.
  const std::size_t nmo = alpha_energies ? alpha_energies->reals.size()
                                         : static_cast<std::size_t>(scalar("Number of independent functions",
                                                                           static_cast<long long>(n)));
  // More orbitals than functions is not refused yet when the number comes from the energies: a GHF
  // file may list twice as many, and the test below gives it a clearer message.
  if (nmo == 0 || (nmo > n && !alpha_energies))
    fail_at(alpha.line, std::to_string(nmo) + " orbitals over " + std::to_string(n) + " functions");
  if (alpha.reals.size() != nmo * n) {
    // A GHF orbital has an alpha and a beta part, so n functions give 2n orbitals of 2n numbers,
    // twice that if complex. For n = 10 and nmo = 10 that is 400 or 800 values where 100 are
    // expected.
    if (method_.find("GHF") != std::string::npos || alpha.reals.size() == 4 * nmo * n ||
        alpha.reals.size() == 8 * n * n)
      fail_at(alpha.line, "a generalised (GHF) wavefunction: its orbitals mix alpha and beta spin, which smearcube "
                          "does not read");
    fail_at(alpha.line, "\"Alpha MO coefficients\" holds " + std::to_string(alpha.reals.size()) + " values, not " +
                            std::to_string(nmo) + " orbitals x " + std::to_string(n) + " functions");
  }
  if (nmo > n) fail_at(alpha.line, std::to_string(nmo) + " orbitals over " + std::to_string(n) + " functions");
  if (const long long indep = scalar("Number of independent functions", static_cast<long long>(nmo));
      indep != static_cast<long long>(nmo))
    fail_at(find("Number of independent functions")->line, "\"Number of independent functions\" is " +
                                                               std::to_string(indep) + ", but the file has " +
                                                               std::to_string(nmo) + " orbitals");
  const Record* beta = find("Beta MO coefficients");
  const Record* beta_energies = find("Beta Orbital Energies");
  if (beta && beta->reals.size() != nmo * n)
    fail_at(beta->line, "\"Beta MO coefficients\" holds " + std::to_string(beta->reals.size()) + " values, not " +
                            std::to_string(nmo * n));
  if (beta_energies && beta_energies->reals.size() != nmo)
    fail_at(beta_energies->line, "\"Beta Orbital Energies\" holds " + std::to_string(beta_energies->reals.size()) +
                                     " values, not " + std::to_string(nmo));
  if (!beta && beta_energies) fail_at(beta_energies->line, "\"Beta Orbital Energies\" without \"Beta MO coefficients\"");

  const auto [na, nb] = electron_counts(nmo, alpha.line);
  add_spin_orbitals(alpha, alpha_energies, Spin::alpha, nmo);
  // Without beta energies the alpha ones stand in, so every orbital has an energy whenever the
  // file has alpha energies.
  if (beta) add_spin_orbitals(*beta, beta_energies ? beta_energies : alpha_energies, Spin::beta, nmo);
  m_.has_energies = alpha_energies != nullptr;
  set_occupations(nmo, na, nb, beta != nullptr);
}

// The alpha and beta electrons, from their own counts or from the total and the
// multiplicity; every count is checked against the orbitals before any arithmetic on it.
// `line` is the orbitals' (for a count the file does not give).
std::pair<long long, long long> Reader::electron_counts(std::size_t nmo, LineNo line) const {
  const auto line_of = [&](const char* name) { return find(name) ? find(name)->line : line; };
  const long long room = static_cast<long long>(nmo);
  const long long electrons = scalar("Number of electrons", -1);
  // -1 stands for a missing count, so find() is asked as well: a file that really says -1 is
  // refused here and not taken for one without the record.
  if (find("Number of electrons") && (electrons < 0 || electrons > 2 * room))
    fail_at(line_of("Number of electrons"), "\"Number of electrons\" is " + std::to_string(electrons) + ": " +
                                                 (electrons < 0 ? "negative" : "more than " + std::to_string(nmo) +
                                                                                    " orbitals hold"));
  // Both spin counts are needed; with just one of them the total and the multiplicity decide.
  const bool counted = find("Number of alpha electrons") && find("Number of beta electrons");
  long long na = scalar("Number of alpha electrons", -1), nb = scalar("Number of beta electrons", -1);
  if (counted) {
    if (na < 0 || nb < 0 || na > room || nb > room)
      fail_at(line_of("Number of alpha electrons"), std::to_string(na) + " alpha and " + std::to_string(nb) +
                                                        " beta electrons do not fit in " + std::to_string(nmo) +
                                                        " orbitals");
    if (electrons >= 0 && na + nb != electrons)
      fail_at(line_of("Number of electrons"), "\"Number of electrons\" is " + std::to_string(electrons) + ", but " +
                                                   std::to_string(na) + " alpha and " + std::to_string(nb) +
                                                   " beta electrons make " + std::to_string(na + nb));
  } else {
    if (electrons < 0) fail_at(line, "no electron counts (\"Number of alpha electrons\", \"Number of beta electrons\")");
    const long long mult = scalar("Multiplicity", 1);
    // The multiplicity is bounded by the electrons first, so the sum after it cannot overflow. The
    // sum must be even: 9 electrons allow 2, 4 and so on, but not 1 or 3.
    if (mult < 1 || mult > electrons + 1 || (electrons + mult - 1) % 2 != 0)
      fail_at(line_of("Multiplicity"), "multiplicity " + std::to_string(mult) + " is not one of " +
                                           std::to_string(electrons) + " electrons");
    // 9 electrons with multiplicity 2 give (9 + 2 - 1) / 2 = 5 alpha and 4 beta. As the
    // multiplicity is at least 1, beta never exceeds alpha, and checking alpha against the room
    // covers both.
    na = (electrons + mult - 1) / 2, nb = electrons - na;
    if (na > room)
      fail_at(line_of("Multiplicity"), std::to_string(na) + " alpha electrons do not fit in " + std::to_string(nmo) +
                                           " orbitals");
  }
  return {na, nb};
}

// Cuts the flat coefficient array into rows of n, orbital i taking values i * n up to (i + 1) * n.
// The sizes must have been checked before, as they are in read_orbitals. Without energies each
// orbital gets 0.
void Reader::add_spin_orbitals(const Record& c, const Record* e, Spin spin, std::size_t nmo) {
  const std::size_t n = m_.basis_size;
  for (std::size_t i = 0; i < nmo; ++i) {
    Orbital o;
    o.spin = spin;
    o.line = c.line;
    o.energy = e ? e->reals[i] : 0.0;
    o.coefficients.assign(c.reals.begin() + static_cast<std::ptrdiff_t>(i * n),
                          c.reals.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
    m_.orbitals.push_back(std::move(o));
  }
}

// Natural-orbital files (MOKIT) put the occupation numbers where the energies go:
// values in [0, 2] (or [0, 1] per spin), never rising, adding up to the electrons.
bool Reader::occupations_in_energies(Spin spin, double top, long long count, std::size_t nmo) const {
  double sum = 0.0, previous = top;
  bool varies = false;
  for (const Orbital& o : m_.orbitals) {
    if (o.spin != spin) continue;
    if (o.energy < -1e-8 || o.energy > top + 1e-8 || o.energy > previous + 1e-12) return false;
    // As previous starts at top, a set in which all values equal top does not count as varying,
    // and is not taken for occupations.
    varies = varies || o.energy != previous;
    previous = o.energy;
    sum += o.energy;
  }
  return varies && nmo > 1 && std::abs(sum - static_cast<double>(count)) < 1e-4;
}

// The occupations, which an fchk file does not list: those in the energies' place, or
// by the electron counts.
void Reader::set_occupations(std::size_t nmo, long long na, long long nb, bool unrestricted) {
  // In an unrestricted file both spins must look like occupations, each against its own electron
  // count; if one does not, both sets are kept as energies.
  const bool natural = m_.has_energies && (unrestricted ? occupations_in_energies(Spin::alpha, 1.0, na, nmo) &&
                                                              occupations_in_energies(Spin::beta, 1.0, nb, nmo)
                                                        : occupations_in_energies(Spin::alpha, 2.0, na + nb, nmo));
  if (natural) {
    // The order matters: the value has to be copied to the occupation before the energy is
    // cleared.
    for (Orbital& o : m_.orbitals) o.occupation = o.energy, o.energy = 0.0;
    m_.has_energies = false;
    note("the orbital energies of this file are occupation numbers (natural orbitals, as MOKIT "
         "writes them): read as occupations; the file has no orbital energies");
    return;
  }
  // Occupations by the electron counts, lowest orbitals first; one set with more alpha
  // than beta electrons is a restricted open shell.
  m_.has_occupations = false;
  std::size_t i = 0;
  for (Orbital& o : m_.orbitals) {
    // The alpha orbitals were all added first, so taking off nmo gives a beta orbital its place
    // within its own spin. Lowest means first in the file; the energies are not compared.
    const std::size_t k = o.spin == Spin::alpha ? i : i - nmo;
    // With 5 alpha and 4 beta electrons, orbitals 0 to 3 get 2, orbital 4 gets 1 and the rest 0.
    if (!unrestricted) o.occupation = (static_cast<long long>(k) < nb ? 1.0 : 0.0) + (static_cast<long long>(k) < na ? 1.0 : 0.0);
    else o.occupation = static_cast<long long>(k) < (o.spin == Spin::alpha ? na : nb) ? 1.0 : 0.0;
    ++i;
  }
  note("the file gives no occupations: the lowest " + std::to_string(na) + " alpha and " +
       std::to_string(nb) + " beta orbitals are occupied (" +
       (unrestricted ? "unrestricted" : na == nb ? "restricted" : "restricted open shell") + ")");
}

// Picks the density records by the shape of their names and unpacks each into a full symmetric
// matrix, still in the file's function order.
void Reader::read_densities() {
  const std::size_t n = m_.basis_size;
  const bool rohf = !find("Beta MO coefficients") &&
                    scalar("Number of alpha electrons", 0) != scalar("Number of beta electrons", 0);
  for (const std::string& name : order_) {
    const Record& r = records_.at(name);
    const auto w = words(name);
    // "Total SCF Density", "Spin MP2 Density", "Total CI Rho(1) Density", ... (not "RMS Density").
    if (w.size() < 3 || (w[0] != "Total" && w[0] != "Spin") || w.back() != "Density" || r.head.type != 'R' ||
        !r.head.array)
      continue;
    // The triangle includes the diagonal: 3 functions need 3 * 4 / 2 = 6 values.
    if (r.reals.size() != n * (n + 1) / 2)
      fail_at(r.line, "\"" + name + "\" holds " + std::to_string(r.reals.size()) + " values, not the " +
                          std::to_string(n * (n + 1) / 2) + " of a lower triangle");
    // Gaussian's SCF density of a restricted open shell counts the alpha electrons only.
    if (rohf && w[1] == "SCF") {
      note("\"" + name + "\" of a restricted open shell is left out (it is not the density of the "
           "orbitals); the density is built from the orbitals");
      continue;
    }
    StoredDensity d;
    d.name = name;
    d.matrix.assign(n * n, 0.0);
    std::size_t k = 0;
    // The values go row by row, (0,0), (1,0), (1,1), (2,0) and so on; each is written to both
    // halves of the matrix, and k must advance with every one.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j <= i; ++j, ++k) d.matrix[i * n + j] = d.matrix[j * n + i] = r.reals[k];
    m_.densities.push_back(std::move(d));
  }
}

// Files that give full nuclear charges with a pseudopotential basis (Q-Chem) count the
// valence electrons only: the cores are found from the count, by the usual tables.
void Reader::infer_cores() {
  // Without a total electron count there is nothing to compare the nuclei with, so no core is
  // inferred.
  const long long electrons = scalar("Number of electrons", -1);
  if (electrons < 0) return;
  const long long charge = scalar("Charge", 0);
  long long nuclear = 0;
  for (const Atom& a : m_.atoms) nuclear += a.electrons();
  if (charge < -electrons || charge > nuclear)
    fail_at(find("Charge")->line, "\"Charge\" is " + std::to_string(charge) + ", but the nuclei hold " +
                                      std::to_string(nuclear) + " and the file counts " + std::to_string(electrons) +
                                      " electrons");
  // What the nuclei hold beyond the charge and the counted electrons. Neutral HI has 53 + 1 = 54;
  // a file that counts 26 electrons leaves 28 missing, which the def2 table gives for iodine.
  const long long missing = nuclear - charge - electrons;
  if (missing < 0)
    fail_at(find("Number of electrons")->line, "\"Number of electrons\" is " + std::to_string(electrons) +
                                                   ", more than the nuclear charges (" + std::to_string(nuclear) +
                                                   ") less the charge (" + std::to_string(charge) + ") leave");
  if (missing == 0) return;
  for (const Atom& a : m_.atoms)
    if (a.core_electrons > 0) return;  // the file's own cores: a count that does not fit is the file's
  // def2 (Stuttgart small cores from Rb) and LANL2DZ (Hay-Wadt, from Na).
  const auto def2 = [](int z) { return z >= 37 && z <= 54 ? 28 : z >= 55 && z <= 57 ? 46 : z >= 58 && z <= 71 ? 28 : z >= 72 && z <= 86 ? 60 : 0; };
  // Like the table above, this gives the core electrons for an atomic number, and 0 for an element
  // it has no core for.
  const auto lanl2dz = [](int z) {
    return z >= 11 && z <= 30 ? 10 : z >= 31 && z <= 36 ? 28 : z >= 37 && z <= 48 ? 28 : z >= 49 && z <= 57 ? 46
         : z >= 72 && z <= 80 ? 60 : z >= 81 && z <= 86 ? 78 : 0;
  };
  // The unary plus turns each lambda into a plain function pointer, so that both fit one list. The
  // order decides ties: a single Rb missing 28 electrons fits both tables and is reported as def2.
  for (const auto& [table, name] : {std::pair<int (*)(int), const char*>{+def2, "def2"}, {+lanl2dz, "LANL2DZ"}}) {
    long long sum = 0;
    for (const Atom& a : m_.atoms) sum += a.ghost ? 0 : table(a.Z);
    // The sum over all real atoms must match exactly before any atom is changed; a partial fit
    // moves on to the next table.
    if (sum != missing) continue;
    std::string list;
    for (Atom& a : m_.atoms) {
      if (a.ghost || table(a.Z) == 0) continue;
      a.core_electrons = table(a.Z);
      list += (list.empty() ? "" : ", ") + a.symbol + " " + std::to_string(a.core_electrons);
    }
    note("the nuclear charges are full but the file counts " + std::to_string(electrons) +
         " electrons: " + std::to_string(missing) + " are in pseudopotential cores, inferred as " + list +
         " (" + name + " cores)");
    return;
  }
  note("the nuclear charges are full but the file counts " + std::to_string(electrons) +
       " electrons: " + std::to_string(missing) +
       " are in pseudopotential cores that fit no usual table; the populations count all nuclear charges");
}

// Takes the title and the job line, gathers all records, then builds the model from them. Nothing
// is interpreted before the file has been read to its end.
Read Reader::read() {
  m_.source = in_.name();
  m_.format = "fchk";
  if (!in_.next()) fail("the file is empty");
  m_.title = trimmed(in_.line());
  if (!in_.next()) fail("the file ends after its title");
  const auto job = words(in_.line());
  // The job line lists the kind of job, the method and the basis; a line with a single word leaves
  // the method empty.
  method_ = job.size() >= 2 ? job[1] : "";
  m_.method = method_;
  while (in_.next()) {
    if (trimmed(in_.line()).empty()) continue;
    const std::optional<Head> h = record_head(in_.line());
    if (!h) fail("not a record: name, type (I, R, C or L) and a value or N= count expected");
    Record r;
    r.head = *h;
    r.line = in_.number();
    // Must come before the values are read or skipped, as it stops an impossible count from
    // driving those loops.
    if (h->array) check_count(*h);
    if (!h->array) {
      if (h->type == 'I') r.integers.push_back(integer(h->value, h->name));
      else if (h->type == 'R') r.reals.push_back(real(h->value, h->name));
    } else if (h->type == 'I' || h->type == 'R') {
      read_values(r);
    } else {
      skip_values(r);
    }
    // Programs end every line: a last line without its end may hold a number cut short.
    if (!in_.line_ended()) fail("the file ends inside \"" + h->name + "\" without a line end: cut short?");
    // The version is the text line after the head, still current after skip_values. The line
    // number test rules out an array of N=0, where the current line would be the head itself.
    if (h->name == "Gaussian Version" && h->type == 'C' && in_.number() > r.line) {
      m_.producer = "Gaussian " + trimmed(in_.line());
    }
    // Must run before the insertion below, which would make each name look already known.
    if (!records_.count(h->name)) order_.push_back(h->name);
    records_.insert_or_assign(h->name, std::move(r));
  }
  // With no version record, the producer is guessed from the title, the first match winning; it
  // stays empty if none fits.
  if (m_.producer.empty()) {
    const std::string& t = m_.title;
    if (t.find("Psi4") != std::string::npos) m_.producer = "Psi4";
    else if (t.find("OCC") != std::string::npos) m_.producer = "OCC";
    else if (t.find("MOKIT") != std::string::npos) m_.producer = "MOKIT";
  }
  read_atoms();
  read_basis();
  read_orbitals();
  read_densities();
  infer_cores();
  // Comes after all coefficients and densities are in the model, since the steps before it store
  // them in the file's order and the shells' places refer to that order.
  to_model_conventions(m_, fchk_conventions());
  return Read{std::move(m_), std::move(messages_)};
}

}  // namespace

// Built once, on the first call, and shared after that. Just the Cartesian g and h orders are set
// here; the other entries keep the defaults of Conventions.
const Conventions& fchk_conventions() {
  static const Conventions c = [] {
    Conventions c;
    for (int l : {4, 5}) c.cartesian[static_cast<std::size_t>(l)] = cartesian_order(l, reverse_alphabetical(l));
    return c;
  }();
  return c;
}

bool looks_like_fchk(const std::vector<std::string_view>& first_lines) {
  // The first two lines are free text, a title and a job line, so the third is the first that can
  // be told apart as a record head. Fewer than three lines count as no match.
  return first_lines.size() >= 3 && record_head(std::string(first_lines[2])).has_value();
}

Read read_fchk(LineSource& source) { return Reader(source).read(); }

Read read_fchk_text(const std::string& text, const std::string& name) {
  LineSource source = LineSource::text(text, name);
  return read_fchk(source);
}

}  // namespace smear::cube
