#pragma once

namespace smear::cube {

// The bohr in angstrom (CODATA 2010, as the programs that write these files use it).
inline constexpr double bohr_in_angstrom = 0.52917721092;
inline constexpr double bohr_per_angstrom = 1.0 / bohr_in_angstrom;

}  // namespace smear::cube
