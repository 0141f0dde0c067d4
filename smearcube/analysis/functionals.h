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
};

const std::vector<Functional>& functionals();

// The FOD temperature of a row, by the rule smearprep's table follows.
inline double functional_temperature(const Functional& f) { return fermi::temperature_for_exact_exchange(f.exact_exchange); }

// The row of `name`, compared without regard to case and to '-' and '_' (b3lyp, B3-LYP
// and b3_lyp are one name); nothing when no row has it.
const Functional* find_functional(std::string_view name);

// The three names of the table closest to `name` (by edit distance of the compared
// forms), closest first.
std::vector<std::string_view> closest_functionals(std::string_view name);

// The names of the table, comma-separated, for the help and the messages.
std::string functional_names();

}  // namespace smear::cube
