#include "formats/molden/molden_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "formats/not_orbital.h"
#include "formats/words.h"
#include "numeric/thread_budget.h"
#include "model/atoms.h"
#include "model/elements.h"
#include "model/units.h"

namespace smear::cube {
namespace {


std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Split at white space as a stream reads words, without a stream (whose making costs
// more than the splitting of a short line).
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The element a label such as "N1", "c", "Cl12", "Bq-H" or "Gh(He)" begins with, 0 when
// it begins with none; two letters are tried before one.
// A label that is only a ghost's mark: "Bq", "Bq2", "Gh".
bool bare_ghost_mark(const std::string& l) {
  return (starts_with(l, "bq") || starts_with(l, "gh")) && (l.size() == 2 || !std::isalpha(static_cast<unsigned char>(l[2])));
}

int element_of_label(std::string label) {
  label = lower(label);
  for (const char* prefix : {"bq-", "ghost-", "gh(", "x-"})
    if (starts_with(label, prefix)) label = label.substr(std::string(prefix).size());
  if (bare_ghost_mark(label)) return 0;
  std::string letters;
  for (char c : label) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    letters += c;
  }
  if (letters.size() >= 2 && element_of(letters.substr(0, 2)) > 0) return element_of(letters.substr(0, 2));
  if (!letters.empty()) return element_of(letters.substr(0, 1));
  return 0;
}

bool ghost_label(const std::string& label) {
  const std::string l = lower(label);
  return starts_with(l, "bq-") || starts_with(l, "ghost-") || starts_with(l, "gh(") || ends_with(l, "-bq") ||
         ends_with(l, "-ghost") || bare_ghost_mark(l);
}

// A line that starts with one or more bracketed names: "[Atoms] AU", "[5D][7F][9G]".
struct SectionLine {
  std::vector<std::string> names;  // lower case
  std::string rest;                // what follows the last bracket
};

bool section_line(const std::string& line, SectionLine* out = nullptr) {
  // Most lines are not: told by their first character, without a copy.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] != '[') return false;
  std::string t = trimmed(line);
  if (t.empty() || t[0] != '[') return false;
  SectionLine s;
  while (!t.empty() && t[0] == '[') {
    const auto close = t.find(']');
    if (close == std::string::npos) break;
    s.names.push_back(lower(trimmed(t.substr(1, close - 1))));
    t = trimmed(t.substr(close + 1));
  }
  if (s.names.empty()) return false;
  s.rest = t;
  if (out) *out = std::move(s);
  return true;
}

int shell_l(const std::string& label) {
  if (label.size() != 1) return -1;
  const char* p = std::strchr(shell_letters, std::tolower(static_cast<unsigned char>(label[0])));
  return p && *p ? static_cast<int>(p - shell_letters) : -1;
}

// A line of blanks, a whole number, blanks, a finite number in C notation and blanks
// (nothing else: no sign before the number, no D exponent), read into index and value.
// Such a line reads the same by the general rules, which take what this one refuses.
bool plain_coefficient_line(std::string_view line, long& index, double& value) {
  const char* p = line.data();
  const char* end = p + line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (p < end && blank(*p)) ++p;
  auto r = std::from_chars(p, end, index);
  if (r.ec != std::errc() || r.ptr == end || !blank(*r.ptr)) return false;
  p = r.ptr;
  while (p < end && blank(*p)) ++p;
  auto v = std::from_chars(p, end, value);
  if (v.ec != std::errc() || !std::isfinite(value)) return false;
  p = v.ptr;
  while (p < end && blank(*p)) ++p;
  return p == end;
}

// The edits (insertions, deletions, changes of a letter) that turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The bracketed name of a section line as the file spells it ("[Atomz]").
std::string first_bracket(const std::string& line) {
  const std::string t = trimmed(line);
  const auto close = t.find(']');
  return close == std::string::npos ? t : t.substr(0, close + 1);
}

class Reader {
 public:
  explicit Reader(LineSource& in) : in_(in) { m_.source = in.name(); }
  Read read();

 private:
  void note(std::string text) { messages_.push_back({Severity::note, std::move(text)}); }
  [[noreturn]] void fail(const std::string& message) const { in_.fail(message); }
  [[noreturn]] void fail_at(LineNo line, const std::string& message) const { in_.fail_at(line, message); }
  bool at_section() const { return section_line(in_.line()); }

  double number(std::string_view text, const char* what) const {
    // A number in C notation, as most are written, needs no copy: from_chars rounds as
    // strtod does, and what it does not take whole goes the general way.
    double fast = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), fast);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(fast)) return fast;
    std::string s(text);
    for (char& c : s)
      if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) fail(std::string("not a number for ") + what + ": " + excerpt(text));
    return v;
  }
  long integer(std::string_view word, const char* what) const {
    const std::string text(word);
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') fail(std::string("not a whole number for ") + what + ": " + excerpt(text));
    return v;
  }

  void read_atoms(const std::string& units);
  void read_gto();
  void read_mo();
  // read_mo's two ways: true when the section ended at the next one, false at the
  // input's end.
  bool read_mo_lines();
  bool read_mo_blocks();
  // read_mo_blocks' pieces: a line of a part that is not a plain coefficient line, a
  // part, and where the source is in the block.
  struct BlockLine {
    std::size_t plain_before;  // plain lines of the part before it
    std::size_t offset;        // in the part
    LineNo line;               // in the part, from 0
  };
  struct BlockPart {
    std::size_t begin, end;  // in the block
    std::size_t list;        // in lists_
    std::vector<BlockLine> others;
    LineNo lines = 0;
  };
  struct BlockCursor {
    std::string_view ahead;
    LineNo first;          // the line before the block
    std::size_t consumed;  // bytes of the block the source passed
    LineNo line;           // lines of the block before the part
  };
  std::vector<BlockPart> cut_block(std::string_view ahead, int threads);
  void scan_block(std::string_view ahead, std::vector<BlockPart>& parts, int threads);
  bool take_block(std::string_view ahead, const std::vector<BlockPart>& parts);
  bool take_plain(BlockCursor& c, const BlockPart& part, std::size_t from, std::size_t to);
  void go_to(BlockCursor& c, std::size_t offset, LineNo at);
  bool mo_line();
  void add_coefficient(long index, LineNo line, double value);
  void check_last(bool at_end) const;
  void read_pseudo(const std::string& section);
  void finish();

  LineSource& in_;
  Wavefunction m_;
  std::vector<Message> messages_;  // what the reader says of the file
  std::vector<std::string_view> w_, v_;  // the words of the line, of a primitive's line
  int atoms_line_ = 0, gto_line_ = 0, mo_line_ = 0;
  // Sections the reader does not know, as spelled and where: a misspelled [Atoms],
  // [GTO] or [MO] is named when that section is missing.
  std::vector<std::pair<std::string, LineNo>> unknown_;
  bool molden_format_seen_ = false;
  void fail_missing(const std::string& section, std::size_t most_edits) const;
  bool mo_ran_to_end_ = false;  // the file ends in [MO]
  bool in_coefficients_ = true;  // [MO]: the last lines were coefficients
  unsigned seen_ = 0;            // [MO]: the keywords of the orbital being read (bits)
  bool flag_d_ = false, flag_f_ = false, flag_g_ = false;
  struct PendingCoefficient {
    std::size_t orbital;
    long index;
    LineNo line;
    double value;
  };
  // The coefficients in the order of the file: runs of lists, the one that lines read one
  // by one go to, and those that the threads filled from blocks of a large file.
  struct Run {
    std::size_t list, begin, end;
  };
  std::vector<std::vector<PendingCoefficient>> lists_{1};
  std::vector<Run> runs_;
  void add_run(std::size_t list, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    if (!runs_.empty() && runs_.back().list == list && runs_.back().end == begin) runs_.back().end = end;
    else runs_.push_back({list, begin, end});
  }
  std::vector<std::size_t> coefficient_lines_;  // per orbital
  // Pseudopotentials: an atom (index from 1) or every atom of an element gets a core
  // or a valence count.
  struct PendingCore {
    std::size_t atom;  // 0: every atom of `element`
    int element;
    int count;
    bool is_valence;
    LineNo line;
  };
  std::vector<PendingCore> cores_;
};

void Reader::read_atoms(const std::string& units) {
  std::string u;
  for (char c : lower(units))
    if (c != '(' && c != ')') u += c;
  u = trimmed(u);
  double scale = 1.0;
  if (starts_with(u, "ang")) scale = bohr_per_angstrom;
  else if (starts_with(u, "au") || starts_with(u, "bohr")) scale = 1.0;
  else fail("[Atoms] needs the unit Angs or AU, not \"" + excerpt(units) + "\"");
  while (in_.next()) {
    if (at_section()) return in_.push_back();
    split_words(in_.line(), w_);
    const auto& w = w_;
    if (w.empty()) continue;
    if (w.size() < 6) fail("an atom line needs: name, number, atomic number, x, y, z");
    const double z = number(w[2], "the atomic number");
    if (z < 0 || z > max_Z || z != std::floor(z)) fail("atomic number out of range: " + excerpt(w[2]));
    // The element comes from the atomic number; labels vary ("N1", "n", "C_a"). An
    // atomic number of 0 or a ghost label marks a centre without nucleus.
    const bool ghost = z == 0 || ghost_label(std::string(w[0]));
    const int element = z == 0 ? element_of_label(std::string(w[0])) : static_cast<int>(z);
    Vec3 position;
    for (int k = 0; k < 3; ++k) position[k] = number(w[3 + k], "a coordinate") * scale;
    Atom a = make_atom(element, position, ghost ? std::optional<double>(0.0) : std::nullopt, m_.atoms.size(),
                       [&](AtomPart, const std::string& message) { fail(message); });
    a.line = in_.number();
    m_.atoms.push_back(a);
  }
}

void Reader::read_gto() {
  long atom = -1;
  LineNo atom_line = 0;
  while (in_.next()) {
    if (at_section()) return in_.push_back();
    split_words(in_.line(), w_);
    const auto& w = w_;
    if (w.empty()) {
      atom = -1;  // a blank line ends an atom's shells
      continue;
    }
    // An atom's number starts its shells; some programs leave out the blank line before it.
    if (atom < 0 || all_digits(w[0])) {
      atom = integer(w[0], "the atom number");
      atom_line = in_.number();
      if (atom < 1) fail("atom number out of range: " + excerpt(w[0]));
      continue;
    }
    if (w.size() < 2) fail("a shell line needs: type, number of primitives");
    const std::string label = lower(std::string(w[0]));
    const bool sp = label == "sp";
    const int l = sp ? 0 : shell_l(label);
    if (l < 0) fail("unknown shell type \"" + excerpt(w[0]) + "\"");
    const long n = integer(w[1], "the number of primitives");
    if (n < 1 || n > 1000) fail("number of primitives out of range: " + excerpt(w[1]));
    // The scale factor is optional; 0 (some programs write it) means none. It multiplies
    // every exponent of the shell by its square.
    double scale = w.size() > 2 ? number(w[2], "the scale factor") : 1.0;
    if (scale == 0.0) scale = 1.0;
    if (!(scale >= 1e-3 && scale <= 1e3)) fail("scale factor out of range (1e-3 to 1e3): " + excerpt(w[2]));
    // The words are views of this line: the factor is kept for a failure below.
    const std::string scale_word = scale != 1.0 ? std::string(w[2]) : std::string();
    Shell s;
    s.l = l;
    s.atom = static_cast<std::size_t>(atom - 1);
    s.line = in_.number();
    s.atom_line = atom_line;
    Shell p = s;
    p.l = 1;
    for (long k = 0; k < n; ++k) {
      if (!in_.next() || at_section())
        fail("the shell ends after " + std::to_string(k) + " of " + std::to_string(n) + " primitives");
      split_words(in_.line(), v_);
      const auto& v = v_;
      if (v.size() < (sp ? 3u : 2u))
        fail(sp ? "an sp primitive needs: exponent, s and p coefficients" : "a primitive needs: exponent, coefficient");
      const double exponent = number(v[0], "an exponent") * scale * scale;
      if (!(exponent >= 1e-12 && exponent <= 1e12)) {
        if (scale == 1.0) fail("exponent out of range: " + excerpt(v[0]));
        char scaled[32];
        std::snprintf(scaled, sizeof scaled, "%.6g", exponent);
        fail("exponent out of range: " + excerpt(v[0]) + " scaled by the shell's factor " + excerpt(scale_word) + " gives " +
             scaled);
      }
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
    if (all_zero(s.coefficients) || (sp && all_zero(p.coefficients)))
      fail_at(s.line, "a shell whose contraction coefficients are all zero");
    m_.shells.push_back(s);
    if (sp) m_.shells.push_back(p);
  }
}

void Reader::read_mo() {
  // A large file's section is read on the threads of the budget, into lists of their
  // own. Lines read one by one get room for as many coefficients as the file could hold
  // (a coefficient line takes 20 bytes and more), so that their list is not copied again
  // and again as it grows.
  const bool large = in_.size() >= in_.parallel_from() && width_of(in_.threads()) > 1;
  if (!large) lists_[0].reserve(lists_[0].size() + in_.size() / 20);
  in_coefficients_ = true;
  seen_ = 0;
  if (large ? read_mo_blocks() : read_mo_lines()) return;
  check_last(true);
  mo_ran_to_end_ = true;
}

void Reader::check_last(bool at_end) const {
  if (m_.orbitals.empty() || coefficient_lines_.back() > 0) return;
  if (at_end)
    fail("the file ends inside an orbital: the one that starts on line " + std::to_string(m_.orbitals.back().line) +
         " has no coefficients");
  fail_at(m_.orbitals.back().line, "an orbital without coefficients");
}

bool Reader::read_mo_lines() {
  while (in_.next()) {
    // Most lines of a file are coefficient lines, "index value": those in the plainest
    // spelling are read here at once; every other line takes the general way below.
    if (!m_.orbitals.empty()) {
      long index = 0;
      double value = 0.0;
      if (plain_coefficient_line(in_.line(), index, value)) {
        add_coefficient(index, in_.number(), value);
        continue;
      }
    }
    if (!mo_line()) return true;
  }
  return false;
}

// A large file's [MO] section in blocks of lines: the threads of the budget read the
// plain coefficient lines of a block at once, each a part of it, into lists of their own
// (the pages of which they touch first, at once); then the lines are taken in order as
// read_mo_lines() takes them, the plain ones by giving them their orbital, every other
// line the general way.
bool Reader::read_mo_blocks() {
  const int threads = width_of(in_.threads());
  const std::size_t block = static_cast<std::size_t>(threads) * in_.block_bytes();
  for (;;) {
    const std::string_view ahead = in_.lines_ahead(block);
    if (ahead.empty()) return read_mo_lines();  // the end, or a line longer than a block
    std::vector<BlockPart> parts = cut_block(ahead, threads);
    scan_block(ahead, parts, threads);
    if (take_block(ahead, parts)) return true;
  }
}

// A part of the block per thread, each ending at a line's end, with a list of its own.
std::vector<Reader::BlockPart> Reader::cut_block(std::string_view ahead, int threads) {
  std::vector<BlockPart> parts(static_cast<std::size_t>(threads));
  for (std::size_t p = 0, at = 0; p < parts.size(); ++p) {
    parts[p].begin = at;
    std::size_t end = p + 1 == parts.size() ? ahead.size() : std::max(at, ahead.size() * (p + 1) / parts.size());
    if (end < ahead.size()) end = ahead.find('\n', end);
    end = end == std::string_view::npos || end >= ahead.size() ? ahead.size() : end + 1;
    parts[p].end = at = end;
    parts[p].list = lists_.size();
    lists_.emplace_back();
  }
  return parts;
}

// The threads read the parts: plain coefficient lines into the part's list, every other
// line marked where it is.
void Reader::scan_block(std::string_view ahead, std::vector<BlockPart>& parts, int threads) {
  std::atomic<std::size_t> next{0};
  share(threads, [&] {
    for (std::size_t p; (p = next++) < parts.size();) {
      BlockPart& part = parts[p];
      std::vector<PendingCoefficient>& out = lists_[part.list];
      out.reserve((part.end - part.begin) / 20 + 1);
      for (std::size_t at = part.begin; at < part.end; ++part.lines) {
        std::size_t end = ahead.find('\n', at);
        end = end == std::string_view::npos || end >= part.end ? part.end : end + 1;
        std::string_view line = ahead.substr(at, end - at);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        long index = 0;
        double value = 0.0;
        if (plain_coefficient_line(line, index, value)) out.push_back({0, index, part.lines, value});
        else part.others.push_back({out.size(), at - part.begin, part.lines});
        at = end;
      }
    }
  });
}

// The source passed over the block to `offset`, at line `at` of the block.
void Reader::go_to(BlockCursor& c, std::size_t offset, LineNo at) {
  in_.skip(offset - c.consumed, c.first + at - in_.number());
  c.consumed = offset;
}

// Plain lines [from, to) of a part: to the orbital being read, or, before the first
// orbital, to the general way (which refuses them). False when the section ended.
bool Reader::take_plain(BlockCursor& c, const BlockPart& part, std::size_t from, std::size_t to) {
  if (from == to) return true;
  std::vector<PendingCoefficient>& list = lists_[part.list];
  if (m_.orbitals.empty()) {
    const LineNo at = c.line + list[from].line;
    std::size_t offset = part.begin;  // of that line: found again
    for (LineNo l = 0; l < list[from].line; ++l) offset = c.ahead.find('\n', offset) + 1;
    go_to(c, offset, at);
    in_.next();
    return mo_line();
  }
  const std::size_t orbital = m_.orbitals.size() - 1;
  for (std::size_t k = from; k < to; ++k) {
    list[k].orbital = orbital;
    list[k].line += c.first + c.line + 1;
  }
  add_run(part.list, from, to);
  coefficient_lines_.back() += to - from;
  in_coefficients_ = true;
  return true;
}

// The block's lines in order, as read_mo_lines() takes them: the plain ones by giving
// them their orbital, every other one read by the source itself, as next() gives it.
// True when the section ended in the block.
bool Reader::take_block(std::string_view ahead, const std::vector<BlockPart>& parts) {
  BlockCursor c{ahead, in_.number(), 0, 0};
  for (const BlockPart& part : parts) {
    std::size_t done = 0;  // plain lines of the part taken
    for (const BlockLine& other : part.others) {
      if (!take_plain(c, part, done, other.plain_before)) return true;
      done = other.plain_before;
      const std::size_t start = part.begin + other.offset;
      const std::size_t end = ahead.find('\n', start);
      go_to(c, start, c.line + other.line);
      c.consumed = end == std::string_view::npos ? ahead.size() : end + 1;
      in_.next();
      if (!mo_line()) return true;
    }
    if (!take_plain(c, part, done, lists_[part.list].size())) return true;
    c.line += part.lines;
  }
  go_to(c, ahead.size(), c.line);
  return false;
}

void Reader::add_coefficient(long index, LineNo line, double value) {
  std::vector<PendingCoefficient>& one_by_one = lists_[0];
  one_by_one.push_back({m_.orbitals.size() - 1, index, line, value});
  add_run(0, one_by_one.size() - 1, one_by_one.size());
  ++coefficient_lines_.back();
  in_coefficients_ = true;
}

// One line of [MO] the general way: false at the next section (given back to the source).
bool Reader::mo_line() {
  if (at_section()) {
    check_last(false);
    in_.push_back();
    return false;
  }
  // A keyword line starts a new orbital after coefficient lines, or when it repeats a
  // keyword of the orbital being read (an orbital that lists no coefficients).
  const std::string t = trimmed(in_.line());
  if (t.empty()) return true;
  const auto eq = t.find('=');
  if (eq != std::string::npos) {
    const std::string key = lower(trimmed(t.substr(0, eq)));
    const std::string value = trimmed(t.substr(eq + 1));
    const unsigned bit = key == "sym" ? 1u : key == "ene" ? 2u : key == "spin" ? 4u : key == "occup" ? 8u : 0u;
    if (in_coefficients_ || (seen_ & bit)) {
      check_last(false);
      m_.orbitals.emplace_back();
      m_.orbitals.back().line = in_.number();
      coefficient_lines_.push_back(0);
      in_coefficients_ = false;
      seen_ = 0;
    }
    seen_ |= bit;
    Orbital& o = m_.orbitals.back();
    if (key == "sym") o.symmetry = value;
    else if (key == "ene") o.energy = number(value, "Ene=");
    else if (key == "occup") o.occupation = number(value, "Occup=");
    else if (key == "spin") {
      const std::string v = lower(value);
      if (v == "alpha") o.spin = Spin::alpha;
      else if (v == "beta") o.spin = Spin::beta;
      else fail("Spin= must be Alpha or Beta, not \"" + excerpt(value) + "\"");
    }
    return true;
  }
  if (m_.orbitals.empty()) fail("a coefficient line before the first orbital's Ene=, Spin= or Occup=");
  const auto w = words(t);
  if (w.size() != 2) fail("a coefficient line needs: index, value");
  const long index = integer(w[0], "a coefficient index");
  add_coefficient(index, in_.number(), number(w[1], "a coefficient"));
  return true;
}

// [Core] "ATOM : N" or "ELEMENT : N" core electrons; [Pseudo] "NAME ATOM CHARGE" valence
// charge of one atom; [Nval] "ELEMENT N" valence electrons of an element. Lines of
// another shape are passed over with a note: these sections only feed the electron count.
void Reader::read_pseudo(const std::string& section) {
  while (in_.next()) {
    if (at_section()) return in_.push_back();
    const std::string t = trimmed(in_.line());
    if (t.empty()) continue;
    std::string who, count;
    if (section == "core") {
      const auto colon = t.find(':');
      const auto w = words(colon == std::string::npos ? t : t.substr(0, colon) + " " + t.substr(colon + 1));
      if (w.size() == 2) who = w[0], count = w[1];
    } else {
      const auto w = words(t);
      if (section == "pseudo" && w.size() == 3) who = w[1], count = w[2];
      if (section == "nval" && w.size() == 2) who = w[0], count = w[1];
    }
    char* end = nullptr;
    const double n = std::strtod(count.c_str(), &end);
    const bool is_count = !count.empty() && *end == '\0' && n >= 0 && n <= max_Z && n == std::floor(n);
    PendingCore c{0, 0, is_count ? static_cast<int>(n) : 0, section != "core", in_.number()};
    if (all_digits(who) && who.size() < 7) c.atom = static_cast<std::size_t>(std::stol(who));
    else c.element = element_of(who);
    if (!is_count || (c.atom == 0 && c.element == 0)) {
      note("line " + std::to_string(in_.number()) + " of [" + section + "] is not understood; " +
           "passed over");
      continue;
    }
    cores_.push_back(c);
  }
}

void Reader::finish() {
  for (const PendingCore& c : cores_) {
    for (std::size_t a = 0; a < m_.atoms.size(); ++a) {
      Atom& atom = m_.atoms[a];
      if (c.atom ? c.atom != a + 1 : atom.Z != c.element) continue;
      const int core = c.is_valence ? atom.Z - c.count : c.count;
      if (core < 0 || core > atom.Z) {
        note("line " + std::to_string(c.line) + " gives atom " + std::to_string(a + 1) + " (" +
             atom.symbol + ") " + std::to_string(core) + " core electrons; passed over");
        continue;
      }
      atom.core_electrons = core;
    }
  }
  std::size_t next_function = 0;
  for (Shell& s : m_.shells) {
    if (s.atom >= m_.atoms.size()) {
      fail_at(s.atom_line, "[GTO] names atom " + std::to_string(s.atom + 1) + ", but [Atoms] has " +
                               std::to_string(m_.atoms.size()));
    }
    s.spherical = m_.spherical(s.l);
    s.first = next_function;
    next_function += s.size();
  }
  m_.basis_size = next_function;
  // A file cut off in its last orbital: every other orbital lists all coefficients.
  if (mo_ran_to_end_ && m_.orbitals.size() > 1 && coefficient_lines_.back() < m_.basis_size &&
      std::all_of(coefficient_lines_.begin(), coefficient_lines_.end() - 1,
                  [&](std::size_t n) { return n == m_.basis_size; })) {
    fail("the file ends inside an orbital: the one that starts on line " + std::to_string(m_.orbitals.back().line) +
         " gives " + std::to_string(coefficient_lines_.back()) + " of the " + std::to_string(m_.basis_size) +
         " coefficients that every other orbital gives");
  }
  for (Orbital& o : m_.orbitals) o.coefficients.assign(m_.basis_size, 0.0);
  for (const Run& run : runs_) {
    for (std::size_t k = run.begin; k < run.end; ++k) {
      const PendingCoefficient& c = lists_[run.list][k];
      if (c.index < 1 || static_cast<std::size_t>(c.index) > m_.basis_size) {
        fail_at(c.line, "coefficient index " + std::to_string(c.index) + " outside the basis of " +
                            std::to_string(m_.basis_size) + " functions");
      }
      m_.orbitals[c.orbital].coefficients[static_cast<std::size_t>(c.index - 1)] = c.value;
    }
  }
}

Read Reader::read() {
  while (in_.next()) {
    SectionLine line;
    if (!section_line(in_.line(), &line)) continue;
    std::string section;
    for (const std::string& name : line.names) {
      if (name == "5d" || name == "5d7f") flag_d_ = flag_f_ = true;
      else if (name == "5d10f") flag_d_ = true;
      else if (name == "7f") flag_f_ = true;
      else if (name == "9g") flag_g_ = true;
      else if (section.empty()) section = name;
    }
    if (section == "title") {
      // The title is the next line, unless that is already the next section or the
      // file ends here.
      if (in_.next()) {
        if (!at_section()) m_.title = trimmed(in_.line());
        else in_.push_back();
      }
    } else if (section == "atoms") {
      if (atoms_line_) fail("a second [Atoms] section (the first is on line " + std::to_string(atoms_line_) + ")");
      atoms_line_ = in_.number();
      read_atoms(line.rest);
      if (m_.atoms.empty()) fail_at(atoms_line_, "[Atoms] lists no atoms");
    } else if (section == "gto") {
      if (gto_line_) fail("a second [GTO] section (the first is on line " + std::to_string(gto_line_) + ")");
      gto_line_ = in_.number();
      read_gto();
      if (m_.shells.empty()) fail_at(gto_line_, "[GTO] lists no shells");
    } else if (section == "mo") {
      if (!mo_line_) mo_line_ = in_.number();
      mo_ran_to_end_ = false;
      read_mo();
    } else if (section == "core" || section == "pseudo" || section == "nval") {
      read_pseudo(section);
    } else if (section == "sto") {
      fail("Slater-type orbitals ([STO]) are not supported");
    }
    // Other sections ([N_Atoms], [Charge], [SCFCONV], [Molpro variables], a second
    // [Molden Format], ...) hold nothing the density needs: their lines are passed over.
    else if (section == "molden format") {
      molden_format_seen_ = true;
    } else if (!section.empty() && unknown_.size() < 64) {
      unknown_.emplace_back(first_bracket(in_.line()), in_.number());
    }
  }
  if (in_.number() == 0) fail("the file is empty");
  m_.spherical_d = flag_d_;
  m_.spherical_f = flag_f_;
  m_.spherical_g = m_.spherical_h = flag_g_;
  if (!atoms_line_) fail_missing("Atoms", 2);
  if (!gto_line_) fail_missing("GTO", 1);
  if (!mo_line_) fail_missing("MO", 1);
  if (m_.orbitals.empty()) fail_at(mo_line_, "[MO] lists no orbitals");
  finish();
  return Read{std::move(m_), std::move(messages_)};
}

void Reader::fail_missing(const std::string& section, std::size_t most_edits) const {
  // Names of sections that exist in their own right are not misspellings.
  static const char* const others[] = {"n_atoms", "charge", "multiplicity", "geoconv", "geometries", "freq",
                                       "fr-coord", "fr-norm-coord", "int", "scfconv", "molden format"};
  for (const auto& [spelled, line] : unknown_) {
    std::string name = lower(spelled.size() > 2 ? spelled.substr(1, spelled.size() - 2) : spelled);
    if (std::find(std::begin(others), std::end(others), name) != std::end(others)) continue;
    if (edit_distance(name, lower(section)) <= most_edits)
      fail_at(line, spelled + ": unknown section; did you mean [" + section + "]?");
  }
  // No section of a molden file at all, only bracketed words: a program's output.
  if (!atoms_line_ && !gto_line_ && !mo_line_ && !molden_format_seen_) {
    const std::string program = program_output(in_.head());
    if (!program.empty()) fail_at(1, "not an orbital file: this looks like " + program);
  }
  fail("no [" + section + "] section");
}

}  // namespace

Read read_molden(LineSource& source) { return Reader(source).read(); }

bool looks_like_molden(std::string_view head) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    if (section_line(std::string(head.substr(start, std::min<std::size_t>(end - start, 256))))) return true;
    start = end + 1;
  }
  return false;
}

Read read_molden(const std::string& path) {
  LineSource source = LineSource::file(path);
  return read_molden(source);
}

Read read_molden_text(const std::string& text, const std::string& name) {
  LineSource source = LineSource::text(text, name);
  return read_molden(source);
}

}  // namespace smear::cube
