#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fod_weights.h"

namespace smear::cube {

// A density functional and its fraction of exact (Hartree-Fock) exchange a_x, which
// sets the temperature of its FOD (functional_temperature). Range-separated hybrids
// carry their short-range fraction, which governs the static correlation the FOD shows.
struct Functional {
  std::string_view name;  // as usually spelled
  double exact_exchange;
  bool short_range;  // a_x is the short-range fraction of a range-separated hybrid
  std::string_view source;  // where a_x is defined
};

const std::vector<Functional>& functionals();

// Other programs' names of a row (Gaussian's PBE1PBE for pbe0, ...).
struct FunctionalAlias {
  std::string_view alias;
  std::string_view name;  // the row's
};
const std::vector<FunctionalAlias>& functional_aliases();

// The FOD temperature of a row, by the rule smearprep's table follows.
inline double functional_temperature(const Functional& f) { return fermi::temperature_for_exact_exchange(f.exact_exchange); }

// The row of `name`, compared without regard to case and to '-' and '_' (b3lyp, B3-LYP
// and b3_lyp are one name), by the row's name or an alias; failing that, with a leading
// U, R or RO (the reference, as Gaussian and ORCA write it) and a dispersion suffix
// (D2, D3, D3BJ, D3(BJ), D3ZERO, D4, NL, V, with or without '-') left out, as long as
// the rest names a row (r2scan and wb97x-v are rows of their own). Nothing when no row
// has it.
const Functional* find_functional(std::string_view name);

// The functional of `name` as written, without the leading U, R or RO of its
// reference where that is how it names a row ("UB3LYP" gives "B3LYP").
std::string functional_as_named(std::string_view name);

// a_x for the messages: two decimals (0.20), more where it has them (0.222).
std::string exchange_text(double exact_exchange);

// The three names of the table closest to `name` (by edit distance of the compared
// forms), closest first.
std::vector<std::string_view> closest_functionals(std::string_view name);

// The names of the table, comma-separated, for the help and the messages.
std::string functional_names();

}  // namespace smear::cube
