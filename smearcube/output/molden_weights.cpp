/*
 * Copies a molden file line by line and changes only its occupation lines. The line numbers kept
 * in the wavefunction's orbitals tie each stretch of the input to a weight, so the wavefunction
 * must have been read from this same input. A first pass notes which blocks have an occupation
 * line, and a second builds the text.
 */
#include "output/molden_weights.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "formats/line_source.h"
#include "base/error.h"
#include "output/partial_file.h"

namespace smear::cube {
namespace {

// Case and blanks around the key do not matter: "  OCCUP = 2.0" matches, "Occupation=" does not.
bool is_occup_line(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  std::string key;
  while (i < line.size() && line[i] != '=' && !std::isspace(static_cast<unsigned char>(line[i])))
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i++])));
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  return key == "occup" && i < line.size() && line[i] == '=';
}

std::string occup_line(const std::string& indent, double weight) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Occup= %.10f", weight);
  return indent + buf;
}

}  // namespace

void write_molden_weights(const std::string& input, const Wavefunction& m, const std::string& path) {
  // Orbitals are known by the line they start on; one read as both spins has two copies.
  std::map<LineNo, double> weight_at;
  // Two copies with weights 1 and 0.5 on the same line give 1.5; the map also sorts the starts, as
  // both passes below need.
  for (const Orbital& o : m.orbitals) weight_at[o.line] += o.occupation;

  LineSource in = LineSource::file(input);
  std::vector<std::string> lines;
  while (in.next()) lines.push_back(in.line());

  // Each orbital's block runs from its first line to the next orbital's; the blocks
  // without an Occup= line get one after their first line.
  const std::vector<std::pair<LineNo, double>> starts(weight_at.begin(), weight_at.end());
  std::vector<bool> has_occup(starts.size(), false);
  for (std::size_t i = 0, k = 0; i < lines.size(); ++i) {
    while (k < starts.size() && starts[k].first <= static_cast<LineNo>(i + 1)) ++k;
    if (k > 0 && is_occup_line(lines[i])) has_occup[k - 1] = true;
  }
  std::string text;
  text.reserve(in.size() + 64 * starts.size());
  std::vector<bool> done(starts.size(), false);
  for (std::size_t i = 0, k = 0; i < lines.size(); ++i) {
    while (k < starts.size() && starts[k].first <= static_cast<LineNo>(i + 1)) ++k;
    const std::string& line = lines[i];
    if (k > 0 && !done[k - 1] && is_occup_line(line)) {
      // The line's own indent is kept and the rest of it replaced.
      text += occup_line(line.substr(0, line.find_first_not_of(" \t")), starts[k - 1].second) + "\n";
      done[k - 1] = true;
      continue;
    }
    text += line + "\n";
    // Relies on the first pass: without it, a block whose own line comes later would get two.
    if (k > 0 && !has_occup[k - 1] && !done[k - 1] && starts[k - 1].first == static_cast<LineNo>(i + 1)) {
      text += occup_line("", starts[k - 1].second) + "\n";
      done[k - 1] = true;
    }
  }
  PartialFile out(path);
  out.write(text);
  out.commit();
}

}  // namespace smear::cube
