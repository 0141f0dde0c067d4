/*
 * Passes the arrays of one spin to fermi::solve as pointer-and-size pairs and reports the result
 * on the console on request.
 */
#include "fermi_solver.h"

#include <cstddef>

#include "console.h"
#include "fermi_level.h"
#include "fields.h"

namespace smear::smearix {

int32_t fermismear(bool print, int32_t n, int32_t N, double T, const double* eps, double* f,
                   double& fermi_level) {
  // A negative n becomes an empty range instead of a huge unsigned size.
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  const fermi::Solution s = fermi::solve({eps, count}, N, T, {f, count});
  fermi_level = s.level;
  if (print) {
    FieldLine line;
    line.text(" temp, E(Fermi) in cycles ").fixed_field(T, 10, 1).fixed_field(s.level, 10, 4).int_field(s.cycles, 5);
    console_fixed(line);
  }
  return s.cycles;
}

}  // namespace smear::smearix
