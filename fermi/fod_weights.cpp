/*
 * Turns a file's orbital energies and occupations into FOD weights for each spin and their total.
 * fod_weights drives the rest: it checks the temperature, rejects placeholder energies, derives
 * the electron counts, then runs solve_spin for alpha and, unless beta can be copied, for beta. A
 * failing step fills `why` and returns nothing, which ends the run before later steps.
 * temperature_for_functional stands apart: its result reaches fod_weights only if a caller passes
 * it in.
 */
#include "fod_weights.h"

#include <cmath>

#include "fermi_level.h"

namespace smear::fermi {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded to lower case, so a key with a capital letter could never match.
bool contains_ignoring_case(std::string_view text, std::string_view key) {
  if (key.size() > text.size()) return false;
  for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < key.size() && lower(text[at + i]) == key[i]) ++i;
    if (i == key.size()) return true;
  }
  return false;
}

double sum(std::span<const double> values) {
  double s = 0.0;
  for (double v : values) s += v;
  return s;
}

std::string count_of(int32_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// A spin without orbitals passes, which lets the empty beta set of a restricted file through.
std::optional<std::string> placeholders_of(const SpinOrbitals& spin, const char* name) {
  if (spin.energies.empty()) return std::nullopt;
  std::size_t zero = 0, occupied_zero = 0;
  for (std::size_t i = 0; i < spin.energies.size(); ++i) {
    if (spin.energies[i] != 0.0) continue;
    ++zero;
    if (i < spin.occupations.size() && spin.occupations[i] > 0.0) ++occupied_zero;
  }
  const std::string tail = ": the file holds no orbital energies to find a Fermi level from";
  if (zero == spin.energies.size())
    return std::string("every ") + name + " orbital energy is exactly 0.0" + tail;
  // A single occupied orbital at 0.0 is accepted, as long as some other orbital has a nonzero
  // energy.
  if (occupied_zero > 1)
    return std::to_string(occupied_zero) + " occupied " + name + " orbitals have the energy 0.0 exactly" + tail;
  return std::nullopt;
}

// One solve over `energies` for `electrons`, then the weights.
std::optional<SpinFod> solve_spin(std::span<const double> energies, int32_t electrons, double T, const char* name,
                                  std::string& why) {
  SpinFod s;
  s.electrons = electrons;
  const std::size_t n = energies.size();
  s.occupations.assign(n, 0.0);
  s.weights.assign(n, 0.0);
  if (electrons < 1) return s;
  // An occupation is at most 1, so n orbitals cannot hold more than n electrons and no level would
  // meet the count.
  if (static_cast<std::size_t>(electrons) > n) {
    why = std::string("no Fermi level: electron count exceeds the orbitals of the ") + name + " channel (" +
          count_of(electrons, "electron") + ", " + count_of(static_cast<int32_t>(n), "orbital") + ")";
    return std::nullopt;
  }
  // The solver writes straight into s.occupations, which therefore must already have its n
  // entries.
  const Solution solution = solve(energies, electrons, T, s.occupations);
  s.solved = true;
  s.level = solution.level;
  s.cycles = solution.cycles;
  for (std::size_t i = 0; i < n; ++i) {
    const double f = s.occupations[i];
    // The weight is the distance from a sharp filling: f = 0.98 below the level gives 0.02, f =
    // 0.03 above it gives 0.03.
    s.weights[i] = energies[i] < s.level ? 1.0 - f : f;
    s.n_fod += s.weights[i];
  }
  return s;
}

}  // namespace

std::optional<double> temperature_for_functional(std::string_view name) {
  std::optional<double> t;
  // No early exit, so the last match stands: "PBE0" first takes 5000 from "pbe", then 10000 from
  // "pbe0".
  for (const FunctionalTemperature& row : functional_temperatures)
    if (contains_ignoring_case(name, row.key)) t = row.temperature;
  return t;
}

std::optional<int32_t> electron_count(double occupation_sum) {
  // The 0.01 absorbs rounding in the file: 9.995 counts as 10, while 9.98 still gives 9.
  const double v = std::trunc(occupation_sum + 0.01);
  // Written as a negation so that NaN fails too; the range must hold before the cast, which is
  // undefined outside it.
  if (!(v >= 0.0 && v <= 2147483647.0)) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<ElectronCounts> electron_counts(const OrbitalSets& sets, std::optional<int32_t> unpaired,
                                              std::string& why) {
  ElectronCounts c;
  const std::optional<int32_t> alpha = electron_count(sum(sets.alpha.occupations));
  const std::optional<int32_t> beta = electron_count(sum(sets.beta.occupations));
  if (!alpha || !beta) {
    why = std::string("the ") + (alpha ? "beta" : "alpha") +
          " occupations do not add up to an electron count (negative, not a number or too large)";
    return std::nullopt;
  }
  c.restricted = sets.restricted();
  c.unpaired_given = unpaired.has_value();
  if (!sets.restricted()) {
    c.alpha = *alpha;
    c.beta = *beta;
    c.unpaired = c.alpha - c.beta;
    if (unpaired && *unpaired != c.unpaired) {
      why = "the unrestricted orbitals hold " + count_of(c.alpha, "alpha electron") + " and " + std::to_string(c.beta) +
            " beta, so " + count_of(c.unpaired, "unpaired electron") + ", not " + std::to_string(*unpaired);
      return std::nullopt;
    }
    return c;
  }
  const int32_t n = *alpha;
  for (double o : sets.alpha.occupations)
    if (o >= 0.5 && o < 1.5) ++c.singly_occupied;
  // An odd electron count leaves at least one unpaired, hence the default of 1 or 0.
  const int32_t u = unpaired ? *unpaired : n % 2;
  if (u < 0 || u > n || (n - u) % 2 != 0) {
    why = count_of(u, "unpaired electron") + " cannot go with " + count_of(n, "electron") +
          " in one set of orbitals: the rest must pair up";
    return std::nullopt;
  }
  c.unpaired = u;
  // With n = 10 and u = 2, four pairs give 6 alpha and 4 beta. Subtracting the pairs from n avoids
  // forming n + u, which could overflow.
  c.alpha = n - (n - u) / 2;
  c.beta = (n - u) / 2;
  return c;
}

std::optional<std::string> placeholder_energies(const OrbitalSets& sets) {
  if (auto why = placeholders_of(sets.alpha, "alpha")) return why;
  return placeholders_of(sets.beta, "beta");
}

std::optional<Fod> fod_weights(const OrbitalSets& sets, double temperature, std::optional<int32_t> unpaired,
                               std::string& why) {
  // The negated test also turns away NaN; the solver divides by kT, so zero must not reach it.
  if (!(temperature > 0.0 && std::isfinite(temperature))) {
    why = "the temperature must be a positive number of kelvin";
    return std::nullopt;
  }
  if (auto placeholders = placeholder_energies(sets)) {
    why = *placeholders;
    return std::nullopt;
  }
  const std::optional<ElectronCounts> counts = electron_counts(sets, unpaired, why);
  if (!counts) return std::nullopt;
  Fod fod;
  fod.temperature = temperature;
  fod.counts = *counts;
  std::optional<SpinFod> alpha = solve_spin(sets.alpha.energies, counts->alpha, temperature, "alpha", why);
  if (!alpha) return std::nullopt;
  fod.alpha = std::move(*alpha);
  // Equal counts alone are not enough: unrestricted spins have their own energies and need
  // separate solves.
  if (fod.counts.restricted && counts->beta == counts->alpha) {
    fod.beta = fod.alpha;  // the same solve: a closed shell
  } else {
    std::optional<SpinFod> beta =
        solve_spin(fod.counts.restricted ? sets.alpha.energies : sets.beta.energies, counts->beta, temperature, "beta", why);
    if (!beta) return std::nullopt;
    fod.beta = std::move(*beta);
  }
  if (fod.counts.restricted) {
    for (std::size_t i = 0; i < fod.alpha.weights.size(); ++i) fod.n_fod += fod.alpha.weights[i] + fod.beta.weights[i];
  } else {
    // Adding beta's weights one by one, not its finished n_fod, fixes the rounding order; the two
    // can differ in the last bits.
    fod.n_fod = fod.alpha.n_fod;
    for (double w : fod.beta.weights) fod.n_fod += w;
  }
  return fod;
}

}  // namespace smear::fermi
