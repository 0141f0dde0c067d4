#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "model/wavefunction.h"

namespace smear::cube {

// The orbitals count as read right when max |C^T S C - 1| is at most this; up to
// printed_digits_limit a miss is put down to the digits the file prints.
inline constexpr double orthonormality_limit = 1e-4;
inline constexpr double printed_digits_limit = 1e-2;

// What a dialect changes to turn a file into one of the molden conventions.
struct Correction {
  // The contraction coefficients multiply bare primitives x^a y^b z^c exp(-alpha r^2)
  // instead of normalised ones.
  bool bare_primitives = false;
  // Per basis function, what the orbital coefficients are multiplied by (empty: 1).
  // Corrections that a renormalised contraction would cancel go here.
  std::vector<double> factors;
};

// One known way in which a program's molden files depart from the format's conventions.
struct Dialect {
  const char* name;  // as --convention takes it
  const char* note;  // what such files do, and which programs write them
  bool (*applies)(const Wavefunction&);           // whether a file of this shape can be written so
  Correction (*correction)(const Wavefunction&);  // from the file as written
};

// The known dialects in the order they are tried; the first, "textbook", changes nothing.
const std::vector<Dialect>& dialects();
const Dialect* find_dialect(const std::string& name);

struct DialectTry {
  std::string name;
  double residual = 0.0;  // max |C^T S C - 1| under it (infinite when it cannot be built)
};

// The outcome of reading a file's orbitals under the known dialects.
struct DialectRepair {
  const Dialect* dialect = nullptr;     // the one the file is read under (textbook: none applied)
  double residual_as_written = 0.0;     // under the textbook conventions
  double residual = 0.0;                // under the dialect chosen
  std::vector<DialectTry> tried;        // in order, the textbook reading first
  bool forced = false;                  // the dialect was named, not found
  // The overlap of the basis as the dialect kept reads it, which the analysis takes on
  // (its work is then not done twice), and whether that dialect changed the orbitals'
  // coefficients (else `residual` is their orthonormality under it).
  std::optional<Eigen::MatrixXd> overlap;
  bool coefficients_changed = false;

  bool corrected() const;               // a dialect other than textbook was applied
  bool orthonormal() const { return residual <= orthonormality_limit; }
  bool digits_limited() const { return !orthonormal() && residual <= printed_digits_limit; }
};

// Reads the orbitals as written; when they are not orthonormal, tries the dialects that
// apply to the file in order and keeps the first under which they are. When none is,
// the textbook reading stays if it is within printed_digits_limit, else the best
// dialect within it; else the file stays as written. `forced` (a dialect's name)
// applies that one alone. The dialect kept is applied to `m`, which then follows the
// textbook conventions. Fails (Error) for an unknown name. The
// orthonormality checks run on `threads` threads.
DialectRepair repair_dialect(Wavefunction& m, const std::string& forced = "", int threads = 1);

// Applies a correction to a file as written.
void apply_correction(Wavefunction& m, const Correction& c);

}  // namespace smear::cube
