/*
 * Checks what the edit did to control, reading each stream once from front to back. misplaced_line
 * uses opens_group to look for leftovers, while lost_line walks two texts in step. Both answer
 * with a line number, 0 meaning no complaint.
 */
#include "end_state.h"

#include <string>

namespace smear::smearprep {

bool opens_group(std::string_view line, std::string_view group) {
  if (line.substr(0, group.size()) != group) return false;
  return line.size() == group.size() || line[group.size()] == ' ' || line[group.size()] == '\t' ||
         line[group.size()] == '\r';
}

std::size_t misplaced_line(std::istream& control, std::string_view fermi_line) {
  std::size_t n = 0, first = 0;
  std::string last, before_last;
  for (std::string line; std::getline(control, line);) {
    ++n;
    if (first == 0 && (opens_group(line, "$fermi") || opens_group(line, "$end"))) first = n;
    before_last.swap(last);
    last.swap(line);
  }
  // The new line and $end themselves are the last two.
  if (first != 0 && first + 2 <= n) return first;
  const bool tail_right = n >= 2 && before_last == fermi_line && last == "$end";
  return tail_right ? 0 : n;
}

std::size_t lost_line(std::istream& before, std::istream& after) {
  std::size_t number = 0;
  bool removable = false;
  std::string found;
  for (std::string line; std::getline(before, line);) {
    ++number;
    if (!line.empty() && line[0] == '$') removable = line.starts_with("$fermi") || line.starts_with("$end");
    if (removable) continue;
    // The position in `after` carries over from line to line, so added lines are skipped but order
    // counts: a, b against b, a returns 2.
    for (;;) {
      if (!std::getline(after, found)) return number;
      if (found == line) break;
    }
  }
  return 0;
}

}  // namespace smear::smearprep
