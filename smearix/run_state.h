#pragma once

#include <cstdint>

#include "text_record.h"

namespace smear::smearix {

// Orbitals of one spin that a run can hold.
constexpr int32_t max_orbitals = 50000;

// The state of one conversion run. Arrays are indexed from 0 for orbital 1; each has
// one slot more than the orbitals it can hold, which stays 0.0, because the start of
// a solve may read the energy just past the last orbital.
struct RunState {
  TextRecord<80> ATMP;
  double T = 0.0;
  double EPSA[max_orbitals + 1] = {};
  double EPSB[max_orbitals + 1] = {};
  double OCCA[max_orbitals + 1] = {};
  double OCCB[max_orbitals + 1] = {};
  int32_t NA = 0, NB = 0;
  double SUMA = 0.0, SUMB = 0.0;
  int32_t NELA = 0, NELB = 0;
  double EFA = 0.0, EFB = 0.0;
  bool beta_solved = false;
  bool restricted_open = false;  // one set of orbitals with an odd electron count
  double OCCMAX = 1.0;
  double FOsum = 0.0;
};

}  // namespace smear::smearix
