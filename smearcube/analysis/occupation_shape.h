#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// What a file's occupations say before any weights are computed.

// One set of orbitals whose occupations all lie within 0.05 of 0, 1 or 2: the number of
// those near 1 (the unpaired electrons of an open shell written in one set, as xtb's
// --uhf files and ROHF ones are). Nothing when any occupation is fractional (smeared).
std::optional<int32_t> singly_occupied_count(std::span<const double> occupations);

// The unpaired electrons a restricted file's occupations give, when they are not the
// count's parity (a triplet in one set has an even count): with the note saying so.
struct SpinFromOccupations {
  int32_t unpaired = 0;
  std::string note;
};
std::optional<SpinFromOccupations> spin_from_occupations(const Wavefunction& m);

// Whether no orbital can take another electron, so no Fermi level can be placed among
// virtual orbitals: every orbital of one set holds more than 1.5 electrons, every spin
// orbital more than 0.5, or a spin has no orbital beyond its electrons. `unpaired` as
// given for a restricted open shell.
bool no_room_for_electrons(const Wavefunction& m, std::optional<int32_t> unpaired);

// Whether the file's orbitals are natural orbitals rather than canonical ones: some
// occupation more than 0.01 from an integer, and within a spin two orbitals of the same
// energy (1e-6 hartree) whose occupations differ by more than 1e-4, or occupations that
// rise with the energy by more than that.
bool natural_occupations(const Wavefunction& m);

}  // namespace smear::cube
