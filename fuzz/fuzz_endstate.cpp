// smearprep's checks of control after kdg, over arbitrary files: the input is the
// control before kdg and, after the first NUL byte, the control after it. Both checks
// are compared with a plain model over whole lines, and the control that a sound kdg
// and the append leave (every line but the $fermi group and $end, then the new line
// and $end) must pass both.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "end_state.h"
#include "fermi_line.h"

namespace {

using smear::smearprep::lost_line;
using smear::smearprep::misplaced_line;
using smear::smearprep::opens_group;

// Lines as std::getline gives them: a last line without a newline counts.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

// The lines kdg must keep, with their numbers (from 1).
std::vector<std::pair<std::size_t, std::string>> kept_lines(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::size_t, std::string>> kept;
  bool removable = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] == '$') removable = l.rfind("$fermi", 0) == 0 || l.rfind("$end", 0) == 0;
    if (!removable) kept.emplace_back(i + 1, l);
  }
  return kept;
}

std::size_t model_lost(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::size_t at = 0;
  for (const auto& [number, line] : kept_lines(before)) {
    while (at < after.size() && after[at] != line) ++at;
    if (at == after.size()) return number;
    ++at;
  }
  return 0;
}

std::size_t model_misplaced(const std::vector<std::string>& lines, const std::string& fermi) {
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i + 2 < n; ++i)
    if (opens_group(lines[i], "$fermi") || opens_group(lines[i], "$end")) return i + 1;
  return n >= 2 && lines[n - 2] == fermi && lines[n - 1] == "$end" ? 0 : n;
}

std::size_t lost(const std::string& before, const std::string& after) {
  std::istringstream b(before), a(after);
  return lost_line(b, a);
}

std::size_t misplaced(const std::string& text, const std::string& fermi) {
  std::istringstream in(text);
  return misplaced_line(in, fermi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string before = input.substr(0, nul);
  const std::string fermi(smear::smearprep::compose_fermi_line(300.0, 0, false).view());

  const std::vector<std::string> before_lines = lines_of(before);
  if (nul != std::string::npos) {
    const std::string after = input.substr(nul + 1);
    const std::vector<std::string> after_lines = lines_of(after);
    if (lost(before, after) != model_lost(before_lines, after_lines)) std::abort();
    if (misplaced(after, fermi) != model_misplaced(after_lines, fermi)) std::abort();
  }
  std::string sound;
  for (const auto& kept : kept_lines(before_lines)) sound += kept.second + "\n";
  if (lost(before, sound) != 0) std::abort();
  sound += fermi + "\n$end\n";
  if (lost(before, sound) != 0 || misplaced(sound, fermi) != 0) std::abort();
  if (misplaced(before, fermi) != model_misplaced(before_lines, fermi)) std::abort();
  return 0;
}
