/*
 * Finds a density functional's row, and with it the exact-exchange fraction, from the many ways
 * its name is written. Names are reduced by compared before they are matched, and find_functional
 * tries the spelling as given before it leaves out a reference prefix or a dispersion suffix. The
 * rows stand in one static table that the lookups, the suggestions and the list of names all read,
 * so a pointer to a row stays valid and comparing two pointers tells whether two names reach the
 * same row.
 */
#include "analysis/functionals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace smear::cube {
namespace {

// The form in which names are matched: "B3-LYP" and "b3_lyp" both become "b3lyp". Parentheses
// stay, so "D3(BJ)" becomes "d3(bj)", which the suffix list has to spell that way.
std::string compared(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance with a single row kept: before step i, row[j] is the distance between the
// first i - 1 characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1
// to 2 1, and the answer is 1.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: the old row[j] is the diagonal neighbour of the next
      // column.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Order matters where two rows reduce to one form, as blyp and b-lyp do: a lookup returns the
// first, so such rows must carry the same fraction. It also settles ties among the closest names.
const std::vector<Functional>& functionals() {
  // Exact-exchange fractions as the functionals' authors define them; a range-separated
  // hybrid's is its short-range one.
  static const std::vector<Functional> table = {
      {"pbe", 0.0, false, "Perdew, Burke, Ernzerhof, PRL 77 (1996) 3865"},
      {"revpbe", 0.0, false, "Zhang, Yang, PRL 80 (1998) 890"},
      {"rpbe", 0.0, false, "Hammer, Hansen, Norskov, PRB 59 (1999) 7413"},
      {"pbesol", 0.0, false, "Perdew et al., PRL 100 (2008) 136406"},
      {"pw91", 0.0, false, "Perdew et al., PRB 46 (1992) 6671"},
      {"blyp", 0.0, false, "Becke, PRA 38 (1988) 3098; Lee, Yang, Parr, PRB 37 (1988) 785"},
      {"b-lyp", 0.0, false, "as blyp (TURBOMOLE's name)"},
      {"bp86", 0.0, false, "Becke, PRA 38 (1988) 3098; Perdew, PRB 33 (1986) 8822"},
      {"b-p", 0.0, false, "as bp86 (TURBOMOLE's name)"},
      {"tpss", 0.0, false, "Tao, Perdew, Staroverov, Scuseria, PRL 91 (2003) 146401"},
      {"scan", 0.0, false, "Sun, Ruzsinszky, Perdew, PRL 115 (2015) 036402"},
      {"r2scan", 0.0, false, "Furness et al., JPCL 11 (2020) 8208"},
      {"r2scan-3c", 0.0, false, "Grimme et al., JCP 154 (2021) 064103"},
      {"b97-d", 0.0, false, "Grimme, JCC 27 (2006) 1787"},
      {"b97-d3", 0.0, false, "Grimme et al., JCP 132 (2010) 154104"},
      {"b97-3c", 0.0, false, "Brandenburg et al., JCP 148 (2018) 064104"},
      {"m06-l", 0.0, false, "Zhao, Truhlar, JCP 125 (2006) 194101"},
      {"tpssh", 0.10, false, "Staroverov, Scuseria, Tao, Perdew, JCP 119 (2003) 12129"},
      {"o3lyp", 0.1161, false, "Cohen, Handy, Mol. Phys. 99 (2001) 607"},
      {"b3lyp", 0.20, false, "Becke, JCP 98 (1993) 5648; Stephens et al., JPC 98 (1994) 11623"},
      {"b3lyp-d3", 0.20, false, "as b3lyp"},
      {"b3-lyp", 0.20, false, "as b3lyp (TURBOMOLE's name)"},
      {"b3pw91", 0.20, false, "Becke, JCP 98 (1993) 5648"},
      {"b3p86", 0.20, false, "Becke, JCP 98 (1993) 5648 (Gaussian's B3P86)"},
      {"x3lyp", 0.218, false, "Xu, Goddard, PNAS 101 (2004) 2673"},
      {"pbe0", 0.25, false, "Adamo, Barone, JCP 110 (1999) 6158"},
      {"pbeh", 0.25, false, "as pbe0"},
      {"revpbe0", 0.25, false, "revPBE exchange with PBE0's fraction (ORCA's REVPBE0)"},
      {"tpss0", 0.25, false, "Grimme, JPCA 109 (2005) 3067"},
      {"m06", 0.27, false, "Zhao, Truhlar, TCA 120 (2008) 215"},
      {"b1b95", 0.28, false, "Becke, JCP 104 (1996) 1040"},
      {"pw6b95", 0.28, false, "Zhao, Truhlar, JPCA 109 (2005) 5656"},
      {"m05", 0.28, false, "Zhao, Schultz, Truhlar, JCP 123 (2005) 161103"},
      {"pbe38", 0.375, false, "Grimme et al., JCP 132 (2010) 154104 (PBE with 3/8)"},
      {"pbeh-3c", 0.42, false, "Grimme et al., JCP 143 (2015) 054107"},
      {"mn15", 0.44, false, "Yu, He, Truhlar, Chem. Sci. 7 (2016) 5032"},
      {"bhlyp", 0.50, false, "Becke, JCP 98 (1993) 1372 (half and half)"},
      {"pbe50", 0.50, false, "PBE with 1/2"},
      {"b2plyp", 0.53, false, "Grimme, JCP 124 (2006) 034108"},
      {"m06-2x", 0.54, false, "Zhao, Truhlar, TCA 120 (2008) 215"},
      {"m05-2x", 0.56, false, "Zhao, Schultz, Truhlar, JCTC 2 (2006) 364"},
      {"cam-b3lyp", 0.19, true, "Yanai, Tew, Handy, CPL 393 (2004) 51"},
      {"wb97x-d", 0.222, true, "Chai, Head-Gordon, PCCP 10 (2008) 6615"},
      {"wb97x", 0.157706, true, "Chai, Head-Gordon, JCP 128 (2008) 084106"},
      {"wb97x-d3", 0.195728, true, "Lin, Li, Mao, Chai, JCTC 9 (2013) 263"},
      {"wb97x-v", 0.167, true, "Mardirossian, Head-Gordon, PCCP 16 (2014) 9904"},
      {"wb97m-v", 0.15, true, "Mardirossian, Head-Gordon, JCP 144 (2016) 214110"},
      {"hse06", 0.25, true, "Heyd, Scuseria, Ernzerhof, JCP 118 (2003) 8207; Krukau et al., JCP 125 (2006) 224106"},
      {"lc-wpbe", 0.0, true, "Vydrov, Scuseria, JCP 125 (2006) 234109"},
  };
  return table;
}

// The second name must be spelled exactly as in the table of functionals, because row_named
// compares it unreduced; the alias itself may be written with '-', '_' or capitals.
const std::vector<FunctionalAlias>& functional_aliases() {
  static const std::vector<FunctionalAlias> table = {
      {"pbe1pbe", "pbe0"},    // Gaussian
      {"bhandhlyp", "bhlyp"}, // Gaussian, ORCA
      {"hseh1pbe", "hse06"},  // Gaussian
      {"hse1pbe", "hse06"},
      {"becke3lyp", "b3lyp"},
  };
  return table;
}

namespace {

// Expects a key already reduced by compared. Rows are tried before aliases, so an alias cannot
// hide a row of the same name.
const Functional* row_named(const std::string& key) {
  for (const Functional& f : functionals())
    if (compared(f.name) == key) return &f;
  for (const FunctionalAlias& a : functional_aliases())
    if (compared(a.alias) == key)
      for (const Functional& f : functionals())
        if (f.name == a.name) return &f;
  return nullptr;
}

// The name without a dispersion correction at its end (D3 as in PW6B95D3, -D3(BJ), ...).
std::vector<std::string> without_dispersion(const std::string& key) {
  // The whole key stays the first form, so a name that is a row with its suffix wins over the
  // shortened one. No suffix may use up the entire key, which keeps an empty form out.
  std::vector<std::string> forms{key};
  for (std::string_view suffix : {"d3(bj)", "d3bj", "d3zero", "d3", "d4", "d2", "nl", "v", "d"})
    if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
      forms.push_back(key.substr(0, key.size() - suffix.size()));
  return forms;
}

}  // namespace

const Functional* find_functional(std::string_view name) {
  const std::string key = compared(name);
  // The unshortened key comes first, so that "revpbe" and "r2scan" are found as they stand and do
  // not lose their r. "rob3lyp" gives the stems "rob3lyp", "b3lyp" and "ob3lyp".
  std::vector<std::string> stems{key};
  for (std::string_view reference : {"ro", "u", "r"})
    if (key.size() > reference.size() && key.rfind(reference, 0) == 0) stems.push_back(key.substr(reference.size()));
  // Full names go first, suffixes come off only in the second pass: "wB97X-D3" has its own row
  // (0.195728), while "wB97X-D4" has none and falls back to wb97x (0.157706). "UB3LYP-D3(BJ)"
  // needs both cuts to reach b3lyp.
  for (const std::string& stem : stems)
    if (const Functional* f = row_named(stem)) return f;
  for (const std::string& stem : stems)
    for (const std::string& form : without_dispersion(stem))
      if (const Functional* f = row_named(form)) return f;
  return nullptr;
}

std::string functional_as_named(std::string_view name) {
  // A name that is a row or an alias by itself is returned untouched, so "revPBE" keeps its r.
  if (row_named(compared(name))) return std::string(name);
  for (std::string_view reference : {"ro", "u", "r"}) {
    if (name.size() <= reference.size()) continue;
    // The letters count as a reference only if the rest reaches the same row as the whole.
    // "RPBE-D3" finds rpbe but "PBE-D3" finds pbe, so the R stays; "UB3LYP-D3" finds b3lyp either
    // way and gives "B3LYP-D3", suffix kept.
    if (compared(name.substr(0, reference.size())) == reference && find_functional(name.substr(reference.size())) == find_functional(name))
      return std::string(name.substr(reference.size()));
  }
  return std::string(name);
}

std::string exchange_text(double exact_exchange) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", exact_exchange);
  // Reading the text back shows whether two decimals lost anything: 0.2 stays "0.20", but 0.222
  // printed as "0.22" is off by 0.002 and is written again as "0.222". The six significant digits
  // of %g are enough for 0.157706.
  if (std::abs(std::strtod(text, nullptr) - exact_exchange) > 1e-12) std::snprintf(text, sizeof text, "%g", exact_exchange);
  return text;
}

std::vector<std::string_view> closest_functionals(std::string_view name) {
  const std::string key = compared(name);
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, row
  std::vector<std::string> seen;  // b3lyp and b3-lyp are one name
  for (std::size_t i = 0; i < functionals().size(); ++i) ranked.push_back({edit_distance(key, compared(functionals()[i].name)), i});
  // Stable, so that rows at equal distance keep the table's order and the suggestions do not vary.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> names;
  for (const auto& [distance, i] : ranked) {
    if (names.size() == 3) break;
    const std::string form = compared(functionals()[i].name);
    // A skipped spelling does not use up one of the three places. The names returned are views of
    // the static table's text, so they outlive the call.
    if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
    seen.push_back(form);
    names.push_back(functionals()[i].name);
  }
  return names;
}

// Joins the names in table order, with both spellings where a functional has two rows; aliases are
// not listed.
std::string functional_names() {
  std::string text;
  for (const Functional& f : functionals()) text += (text.empty() ? "" : ", ") + std::string(f.name);
  return text;
}

}  // namespace smear::cube
