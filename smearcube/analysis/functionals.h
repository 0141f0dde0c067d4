#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smear::cube {

// A density functional and its fraction of exact (Hartree-Fock) exchange a_x, which
// sets the temperature of its FOD: T = 20000 K x a_x + 5000 K. Range-separated hybrids
// carry their short-range fraction, which governs the static correlation the FOD shows.
struct Functional {
  std::string_view name;  // as usually spelled
  double exact_exchange;
  bool short_range;  // a_x is the short-range fraction of a range-separated hybrid
};

const std::vector<Functional>& functionals();

constexpr double functional_temperature(double exact_exchange) { return 20000.0 * exact_exchange + 5000.0; }

// The row of `name`, compared without regard to case and to '-' and '_' (b3lyp, B3-LYP
// and b3_lyp are one name); nothing when no row has it.
const Functional* find_functional(std::string_view name);

// The three names of the table closest to `name` (by edit distance of the compared
// forms), closest first.
std::vector<std::string_view> closest_functionals(std::string_view name);

// The names of the table, comma-separated, for the help and the messages.
std::string functional_names();

}  // namespace smear::cube
