#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace smear::cube {

// One line of the closing table of a run over several files.
struct SummaryRow {
  std::string file;
  bool failed = false;
  std::string error;        // why, when failed
  std::string convention;   // how the file was read (as written, or the repair applied)
  double nfod_alpha = 0.0, nfod_beta = 0.0, nfod_total = 0.0;
  bool ground_state = false;  // the file's occupations, not FOD weights: no N_FOD, "-" in its columns
  std::optional<double> maximum;  // of the density on the grid, when there was one
  std::size_t warnings = 0;
};

// The table, then the failures named one a line:
//   file            convention   N_FOD alpha     beta    total   maximum  warnings
//   benzene.molden  as written      0.000000 0.000000 0.000000  1.20e-05         0
//   ...
//   failed: 1 of 3 files
//     bad.molden: bad.molden:12: an exponent is not a number
std::string summary_table(const std::vector<SummaryRow>& rows);
// The last part of the table alone: the failures (empty when there are none).
std::string failure_lines(const std::vector<SummaryRow>& rows);

}  // namespace smear::cube
