/*
 * Finds a density functional in a fixed table by a loosely spelled name, and ranks near matches
 * for a name the table lacks. Lookup and ranking both reduce names to the same compared form, so
 * spelling variants meet there. The table is built on first use and stays constant, so the row
 * pointers and name views handed out remain valid afterwards.
 */
#include "analysis/functionals.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace smear::cube {
namespace {

std::string compared(std::string_view name) {
  std::string out;
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char for
  // bytes above 127.
  for (char c : name)
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance in a single row: after pass i, row[j] is the cost of turning the first i
// characters of a into the first j of b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous pass's row[j - 1], which the inner loop has overwritten by the time a
    // substitution needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

const std::vector<Functional>& functionals() {
  // Exact-exchange fractions as the functionals' authors define them.
  static const std::vector<Functional> table = {
      {"pbe", 0.0, false},        {"revpbe", 0.0, false},     {"blyp", 0.0, false},       {"b-lyp", 0.0, false},
      {"bp86", 0.0, false},       {"b-p", 0.0, false},        {"tpss", 0.0, false},       {"scan", 0.0, false},
      {"r2scan", 0.0, false},     {"r2scan-3c", 0.0, false},  {"b97-d", 0.0, false},      {"b97-d3", 0.0, false},
      {"b97-3c", 0.0, false},     {"m06-l", 0.0, false},      {"tpssh", 0.10, false},     {"b3lyp", 0.20, false},
      {"b3lyp-d3", 0.20, false},  {"b3-lyp", 0.20, false},    {"pbe0", 0.25, false},      {"pbeh", 0.25, false},
      {"tpss0", 0.25, false},     {"m06", 0.27, false},       {"pw6b95", 0.28, false},    {"pbe38", 0.375, false},
      {"pbeh-3c", 0.42, false},   {"bhlyp", 0.50, false},     {"pbe50", 0.50, false},     {"b2plyp", 0.53, false},
      {"m06-2x", 0.54, false},    {"cam-b3lyp", 0.19, true},  {"wb97x-d", 0.222, true},
  };
  return table;
}

const Functional* find_functional(std::string_view name) {
  const std::string key = compared(name);
  for (const Functional& f : functionals())
    if (compared(f.name) == key) return &f;
  return nullptr;
}

std::vector<std::string_view> closest_functionals(std::string_view name) {
  const std::string key = compared(name);
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, row
  std::vector<std::string> seen;  // b3lyp and b3-lyp are one name
  for (std::size_t i = 0; i < functionals().size(); ++i) ranked.push_back({edit_distance(key, compared(functionals()[i].name)), i});
  // Stability leaves ties in table order: for pbe1, the rows pbe, pbe0 and pbeh are all one edit
  // away and come out in that order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> names;
  for (const auto& [distance, i] : ranked) {
    if (names.size() == 3) break;
    const std::string form = compared(functionals()[i].name);
    // Without this skip, twin rows, which always tie, could take two of the three places.
    if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
    seen.push_back(form);
    names.push_back(functionals()[i].name);
  }
  return names;
}

std::string functional_names() {
  std::string text;
  for (const Functional& f : functionals()) text += (text.empty() ? "" : ", ") + std::string(f.name);
  return text;
}

}  // namespace smear::cube
