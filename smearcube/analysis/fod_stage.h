#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/wavefunction.h"

namespace smear::cube {

// What the user asked of the occupations: a temperature (--fod T, or the one smearprep
// gives a functional), and the unpaired electrons of a restricted open shell.
struct FodRequest {
  std::optional<double> temperature;
  std::string functional;  // empty: none
  std::optional<int32_t> unpaired;
  // The electron count in place of the occupations' sum: given, or the atoms' less a
  // charge.
  std::optional<int32_t> electrons = std::nullopt, charge = std::nullopt;
};

// What the stage did, for the report.
struct FodOutcome {
  bool computed = false;   // weights of a Fermi solve; otherwise the file's occupations
  double temperature = 0.0;
  std::string functional;  // the functional that gave the temperature, if one did
  double exact_exchange = 0.0;    // its fraction a_x
  bool short_range = false;       // a_x is a range-separated hybrid's short-range fraction
  bool electrons_given = false;   // the count came from --electrons or --charge
  bool restricted = false;
  bool split = false;      // one set for both spins, turned into alpha and beta copies
  int32_t electrons_alpha = 0, electrons_beta = 0, unpaired = 0;
  bool solved_alpha = false, solved_beta = false;
  double level_alpha = 0.0, level_beta = 0.0;   // hartree
  int32_t cycles_alpha = 0, cycles_beta = 0;
  double n_fod_alpha = 0.0, n_fod_beta = 0.0, n_fod = 0.0;
  std::vector<std::string> notes;
};

// With a temperature: replaces every orbital's occupation by its FOD weight, computed
// with the same Fermi solver as smearix. A restricted open shell (one set, an odd count
// or --unpaired) becomes an alpha and a beta copy of each orbital carrying that spin's
// weight, so that every later stage sees an unrestricted file. Without a temperature the
// occupations stay the weights; a restricted open shell is then split only when a
// per-spin density is asked for (a singly occupied orbital is alpha). Fails with the
// reason when no Fermi level can be placed (placeholder energies, impossible counts),
// and, unless the count is given, when the occupations cannot be a ground state's
// (FOD weights already, or none at all).
FodOutcome apply_fod(Wavefunction& m, const FodRequest& request, bool per_spin_density);

// N_FOD per spin and in all at each temperature, as apply_fod gives it there (the
// request's temperature and functional aside; the orbitals stay as they are), the spins
// as the report gives them for one temperature (a closed shell's evenly). Fails as
// apply_fod does, at the first temperature where no Fermi level can be placed.
struct FodScanResult {
  double temperature = 0.0;
  double n_fod_alpha = 0.0, n_fod_beta = 0.0, n_fod = 0.0;
};
std::vector<FodScanResult> fod_scan(const Wavefunction& m, const std::vector<double>& temperatures,
                                    const FodRequest& request);

}  // namespace smear::cube
