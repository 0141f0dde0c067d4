#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace smear::fermi {

// The electronic temperature that smearprep writes for a density functional. Every entry
// is T = 20000 K x (the functional's fraction of exact exchange) + 5000 K; the fraction
// is kept beside the temperature so that the rule is checked when this compiles.
struct FunctionalTemperature {
  std::string_view key;     // lower case, as TURBOMOLE names the functional
  double exact_exchange;    // fraction of Hartree-Fock exchange
  double temperature;       // kelvin
};

// Tested in this order; a later key that the name contains wins, so "pbe0" overrides "pbe".
inline constexpr FunctionalTemperature functional_temperatures[] = {
    {"m06-2x", 0.54, 15800.0}, {"pbe", 0.0, 5000.0},     {"pbe0", 0.25, 10000.0}, {"pbeh-3c", 0.42, 13400.0},
    {"pw6b95", 0.28, 10600.0}, {"b3-lyp", 0.20, 9000.0}, {"tpss", 0.0, 5000.0},
};

// The rule of every FOD temperature: T = 20000 K x a_x + 5000 K for a functional with
// the fraction a_x of exact exchange.
constexpr double temperature_for_exact_exchange(double exact_exchange) { return 20000.0 * exact_exchange + 5000.0; }

constexpr bool temperatures_follow_exact_exchange() {
  for (const FunctionalTemperature& row : functional_temperatures) {
    const double d = temperature_for_exact_exchange(row.exact_exchange) - row.temperature;
    if (d > 1e-9 || d < -1e-9) return false;
  }
  return true;
}
static_assert(temperatures_follow_exact_exchange(), "T = 20000 K x exact exchange + 5000 K");

// The temperature for a functional's name by the table's rule (the last key in table order
// that the name contains), matched without regard to case; nothing when no key matches.
std::optional<double> temperature_for_functional(std::string_view name);

// One spin's orbitals as a file lists them: energies (hartree) and occupations, in the
// same order and of the same length.
struct SpinOrbitals {
  std::span<const double> energies;
  std::span<const double> occupations;
};

// The orbitals of a file. A file without beta orbitals is restricted: its one set (all
// Alpha) holds both spins.
struct OrbitalSets {
  SpinOrbitals alpha;
  SpinOrbitals beta;
  bool restricted() const { return beta.energies.empty(); }
};

// The electron count of a sum of occupations, as smearix takes it: the sum plus 0.01,
// truncated. Nothing for a sum that is negative, not a number or beyond 32 bits.
std::optional<int32_t> electron_count(double occupation_sum);

struct ElectronCounts {
  bool restricted = false;  // one set of orbitals for both spins
  int32_t alpha = 0;
  int32_t beta = 0;
  int32_t unpaired = 0;         // alpha - beta
  bool unpaired_given = false;  // the caller gave it; otherwise from the file
  // Orbitals of a restricted set whose occupation rounds to 1 (from 0.5 up to below 1.5):
  // the singly occupied ones, smeared or not. A restricted file whose count differs from
  // `unpaired` while that was not given (a triplet in one set has an even count, so the
  // default is 0) wants the unpaired count given.
  int32_t singly_occupied = 0;
  bool unpaired_doubtful() const { return restricted && !unpaired_given && singly_occupied != unpaired; }
};

// Counts per spin from the file's occupations. Unrestricted: each spin its own sum.
// Restricted: n electrons in the one set split into (n + u) / 2 alpha and (n - u) / 2
// beta on the same orbitals, where u is `unpaired` or, when not given, n mod 2; a closed
// shell (u = 0) so counts two electrons per orbital. On failure returns nothing and
// sets `why`.
std::optional<ElectronCounts> electron_counts(const OrbitalSets& sets, std::optional<int32_t> unpaired,
                                              std::string& why);

// Why the energies cannot place a Fermi level, or nothing when they can: every energy of
// a spin exactly 0.0, or more than one occupied orbital (occupation above 0) at exactly
// 0.0, as programs write when they have no orbital energies (CP2K's ROKS, RASSCF's
// active orbitals).
std::optional<std::string> placeholder_energies(const OrbitalSets& sets);

// The Fermi solve and the FOD weights of one spin.
struct SpinFod {
  int32_t electrons = 0;
  bool solved = false;  // no solve without electrons: every weight is then 0
  double level = 0.0;   // Fermi level, hartree (0.0 when not solved)
  int32_t cycles = 0;
  std::vector<double> occupations;  // Fermi occupations, one per orbital of the spin
  // Per orbital: 1 - f below the Fermi level, f at or above it.
  std::vector<double> weights;
  double n_fod = 0.0;  // the weights summed in orbital order
};

struct Fod {
  double temperature = 0.0;
  ElectronCounts counts;
  // Restricted files: both spins over the one set of orbitals.
  SpinFod alpha, beta;
  // All weights summed as smearix sums FOsum: restricted, per orbital (alpha + beta
  // weight) in orbital order; unrestricted, the beta weights added on after the alpha.
  double n_fod = 0.0;
};

// The FOD of a file's orbitals at `temperature` kelvin: the counts, a placeholder check,
// one solve per spin that has electrons (one for a closed shell, whose beta equals its
// alpha), the weights. On failure returns nothing and sets `why`: the counts, the
// placeholder energies, or a spin with more electrons than orbitals.
std::optional<Fod> fod_weights(const OrbitalSets& sets, double temperature, std::optional<int32_t> unpaired,
                               std::string& why);

}  // namespace smear::fermi
