#include "analysis/occupation_shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace smear::cube {
namespace {

constexpr double near_integer = 0.05;  // an occupation this close to 0, 1 or 2 is not smeared
constexpr double fractional = 0.01;    // beyond this from an integer, an occupation is fractional
constexpr double same_energy = 1e-6;   // hartree
constexpr double same_occupation = 1e-4;

std::vector<double> occupations_of(const Wavefunction& m, Spin spin) {
  std::vector<double> out;
  for (const Orbital& o : m.orbitals)
    if (o.spin == spin) out.push_back(o.occupation);
  return out;
}

// The electron count of a sum of occupations as the Fermi solve takes it.
int32_t count_of(const std::vector<double>& occupations) {
  double sum = 0.0;
  for (double n : occupations) sum += n;
  const double v = std::trunc(sum + 0.01);
  return v > 0.0 && v < 2147483647.0 ? static_cast<int32_t>(v) : 0;
}

const char* multiplicity_name(int32_t unpaired) {
  static const char* const names[] = {"singlet", "doublet", "triplet", "quartet", "quintet", "sextet", "septet", "octet"};
  return unpaired >= 0 && unpaired < 8 ? names[unpaired] : nullptr;
}

}  // namespace

std::optional<int32_t> singly_occupied_count(std::span<const double> occupations) {
  int32_t k = 0;
  for (double n : occupations) {
    if (std::abs(n - 1.0) <= near_integer) ++k;
    else if (std::abs(n) > near_integer && std::abs(n - 2.0) > near_integer) return std::nullopt;
  }
  return k;
}

std::optional<SpinFromOccupations> spin_from_occupations(const Wavefunction& m) {
  if (m.has_beta()) return std::nullopt;
  const std::vector<double> set = occupations_of(m, Spin::alpha);
  const std::optional<int32_t> k = singly_occupied_count(set);
  const int32_t n = count_of(set);
  // The count's parity is the default already; a k that cannot go with the count is
  // left to the solve's own refusal of an impossible split.
  if (!k || *k < 2 || *k > n || (n - *k) % 2 != 0) return std::nullopt;
  SpinFromOccupations s;
  s.unpaired = *k;
  const char* name = multiplicity_name(*k);
  s.note = std::to_string(*k) + " singly occupied orbitals: taken as " +
           (name ? std::string("a ") + name : std::to_string(*k + 1) + "-fold spin state") +
           (*k % 2 == 0 ? " (--unpaired 0 for a singlet)" : " (--unpaired 1 for a doublet)");
  return s;
}

bool no_room_for_electrons(const Wavefunction& m, std::optional<int32_t> unpaired) {
  if (m.orbitals.empty()) return false;
  const bool restricted = !m.has_beta();
  bool all_full = true;
  for (const Orbital& o : m.orbitals) all_full = all_full && o.occupation > (restricted ? 1.5 : 0.5);
  if (all_full) return true;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    const std::vector<double> set = occupations_of(m, spin);
    if (restricted && spin == Spin::beta) break;
    const int32_t n = count_of(set);
    int32_t electrons = n;  // of this spin
    if (restricted) {
      int32_t u = unpaired ? *unpaired : n % 2;
      if (!unpaired)
        if (const std::optional<SpinFromOccupations> s = spin_from_occupations(m)) u = s->unpaired;
      electrons = (n + u + 1) / 2;
    }
    if (electrons > 0 && set.size() <= static_cast<std::size_t>(electrons)) return true;
  }
  return false;
}

bool natural_occupations(const Wavefunction& m) {
  bool any_fractional = false;
  for (const Orbital& o : m.orbitals)
    any_fractional = any_fractional || std::abs(o.occupation - std::round(o.occupation)) > fractional;
  if (!any_fractional) return false;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    std::vector<const Orbital*> set;
    for (const Orbital& o : m.orbitals)
      if (o.spin == spin) set.push_back(&o);
    std::stable_sort(set.begin(), set.end(), [](const Orbital* a, const Orbital* b) { return a->energy < b->energy; });
    // A Fermi distribution falls with the energy and is equal on degenerate orbitals:
    // no orbital holds more than one clearly below it, nor differs from one beside it.
    std::optional<double> lowest_below;  // the smallest occupation of the orbitals clearly below
    std::size_t below_end = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
      for (; below_end < i && set[below_end]->energy < set[i]->energy - same_energy; ++below_end)
        lowest_below = std::min(lowest_below.value_or(set[below_end]->occupation), set[below_end]->occupation);
      if (lowest_below && set[i]->occupation > *lowest_below + same_occupation) return true;
      for (std::size_t j = below_end; j < i; ++j)
        if (std::abs(set[j]->occupation - set[i]->occupation) > same_occupation) return true;
    }
  }
  return false;
}

}  // namespace smear::cube
