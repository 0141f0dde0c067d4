#include "formats/not_orbital.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "formats/input.h"

namespace smear::cube {
namespace {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) w.push_back(line.substr(start, i - start));
  }
  return w;
}

bool is_integer(std::string_view s, long* value = nullptr) {
  long v = 0;
  const char* b = s.data() + (!s.empty() && s[0] == '+');
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (value) *value = v;
  return true;
}

bool is_real(std::string_view s) {
  double v = 0;
  const char* b = s.data() + (!s.empty() && s[0] == '+');
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A line of an integer and `reals` real numbers (and perhaps more words when `more`).
bool counted_line(std::string_view line, std::size_t reals, bool more, long* count = nullptr) {
  const auto w = words_of(line);
  if (w.size() < reals + 1 || (!more && w.size() > reals + 2)) return false;
  if (!is_integer(w[0], count)) return false;
  for (std::size_t k = 1; k <= reals; ++k)
    if (!is_real(w[k])) return false;
  return true;
}

// The complete lines of the head (a last line cut by the head's end is left out).
std::vector<std::string_view> complete_lines(std::string_view head, bool whole, std::size_t most) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < head.size() && lines.size() < most) {
    const std::size_t nl = head.find('\n', start);
    if (nl == std::string_view::npos) {
      if (whole) lines.push_back(head.substr(start));
      break;
    }
    lines.push_back(head.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Gaussian's cube: two lines of text, the atom count and origin, three axes of a count
// and a step vector, then an atom line each: atomic number, charge and position.
bool is_cube(const std::vector<std::string_view>& lines) {
  if (lines.size() < 6) return false;
  long atoms = 0, n = 0;
  if (!counted_line(lines[2], 3, false, &atoms)) return false;
  for (int d = 0; d < 3; ++d)
    if (!counted_line(lines[3 + d], 3, false, &n) || n == 0) return false;
  const std::size_t listed = static_cast<std::size_t>(atoms < 0 ? -(atoms + 1) + 1 : atoms);
  for (std::size_t a = 0; a < listed && 6 + a < lines.size(); ++a)
    if (!counted_line(lines[6 + a], 4, false)) return false;
  return true;
}

// An XYZ file: the atom count alone on the first line, a comment, then an atom a line:
// element (or atomic number) and position, perhaps more columns.
bool is_xyz(const std::vector<std::string_view>& lines) {
  if (lines.size() < 3) return false;
  const auto first = words_of(lines[0]);
  long atoms = 0;
  if (first.size() != 1 || !is_integer(first[0], &atoms) || atoms < 1) return false;
  for (std::size_t a = 0; a < static_cast<std::size_t>(atoms) && 2 + a < lines.size(); ++a) {
    const auto w = words_of(lines[2 + a]);
    if (w.size() < 4 || !(std::isalpha(static_cast<unsigned char>(w[0][0])) || is_integer(w[0]))) return false;
    for (std::size_t k = 1; k <= 3; ++k)
      if (!is_real(w[k])) return false;
  }
  return true;
}

// The banners by which quantum-chemistry programs' outputs (logs), and the keywords by
// which their inputs, are known.
struct Banner {
  const char* text;
  const char* what;
};
constexpr Banner program_banners[] = {
    {"Northwest Computational Chemistry Package", "NWChem output"},
    {"Entering Gaussian System", "Gaussian output"},
    {"Gaussian, Inc.", "Gaussian output"},
    {"O   R   C   A", "ORCA output"},
    {"Psi4: An Open-Source Ab Initio", "Psi4 output"},
    {"x T B", "xtb output"},
    {"GAMESS VERSION", "GAMESS output"},
    {"Welcome to Q-Chem", "Q-Chem output"},
    {"CP2K|", "CP2K output"},
    {"OpenMolcas", "OpenMolcas output"},
    {"PROGRAM SYSTEM MOLPRO", "Molpro output"},
    {"TURBOMOLE", "TURBOMOLE output"},
    {"&GATEWAY", "an OpenMolcas input"},
    {"&SEWARD", "an OpenMolcas input"},
};

}  // namespace

std::string program_output(std::string_view head) {
  for (const Banner& b : program_banners)
    if (head.find(b.text) != std::string_view::npos) return b.what;
  return {};
}

std::string non_orbital_kind(std::string_view head, bool whole) {
  if (!looks_like_text(head, !whole)) return "a binary file";
  if (whole && head.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return "an empty file";
  std::vector<std::string_view> lines = complete_lines(head, whole, 64);
  for (std::string_view& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (is_cube(lines)) return "a cube file";
  if (is_xyz(lines)) return "an XYZ file";
  return {};
}

void refuse_non_orbital(const LineSource& in) {
  const std::string kind = non_orbital_kind(in.head(), in.whole());
  if (!kind.empty()) fail(in.name(), 0, "this is " + kind + ", not an orbital file");
  // A text in which no section begins: a program's output, or some other text. Said at
  // its first line, not after reading it to its end; a first line longer than the head
  // is left to the reader, which says so.
  if (!in.whole() && in.head().find('\n') == std::string_view::npos) return;
  const std::string program = program_output(in.head());
  fail(in.name(), 1,
       "not an orbital file: " + (program.empty() ? std::string("no molden section, nor fchk, wfx or wfn")
                                                  : "this looks like " + program));
}

}  // namespace smear::cube
