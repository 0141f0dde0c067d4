/*
 * Lays out the closing table in two passes, first measuring the escaped names and the conventions,
 * then printing each row at those widths. The failure list is built by its own function, which can
 * also be called alone, and is appended last.
 */
#include "tool/batch.h"

#include <algorithm>
#include <cstdio>

#include "report/terminal_text.h"

namespace smear::cube {

std::string summary_table(const std::vector<SummaryRow>& rows) {
  // Names as a terminal shows them, the columns as wide as that.
  std::vector<std::string> files;
  // The lengths of the headings "file" and "convention"; starting there keeps file_width - 4 below
  // from going under zero.
  std::size_t file_width = 4, convention_width = 10;
  for (const SummaryRow& r : rows) {
    files.push_back(terminal_line(r.file));
    file_width = std::max(file_width, files.back().size());
    // A failed row prints no convention, so it must not widen the column.
    if (!r.failed) convention_width = std::max(convention_width, r.convention.size());
  }
  const int cw = static_cast<int>(convention_width);
  std::string text = "file" + std::string(file_width - 4, ' ');
  char buf[512];
  std::snprintf(buf, sizeof buf, "  %-*s  %11s %10s %10s  %9s  %8s\n", cw, "convention", "N_FOD alpha", "beta", "total",
                "maximum", "warnings");
  text += buf;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SummaryRow& r = rows[i];
    // The name padded outside the fixed buffer: a long path keeps its row's numbers.
    text += files[i] + std::string(file_width - files[i].size(), ' ');
    if (r.failed) {
      text += "  failed\n";
      continue;
    }
    // Stays "-" when the row has no maximum.
    char maximum[32] = "-";
    if (r.maximum) std::snprintf(maximum, sizeof maximum, "%.2e", *r.maximum);
    if (r.ground_state)
      std::snprintf(buf, sizeof buf, "  %-*s  %11s %10s %10s  %9s  %8zu\n", cw, r.convention.c_str(), "-", "-", "-", maximum,
                    r.warnings);
    else
      std::snprintf(buf, sizeof buf, "  %-*s  %11.6f %10.6f %10.6f  %9s  %8zu\n", cw, r.convention.c_str(), r.nfod_alpha,
                    r.nfod_beta, r.nfod_total, maximum, r.warnings);
    text += buf;
  }
  return text + failure_lines(rows);
}

std::string failure_lines(const std::vector<SummaryRow>& rows) {
  const std::size_t failed = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const SummaryRow& r) { return r.failed; }));
  if (!failed) return {};
  std::string text = "failed: " + std::to_string(failed) + " of " + std::to_string(rows.size()) + " files\n";
  // An error already led by its file's name is kept as it is: "bad.molden:12: x" stays, while "x"
  // becomes "bad.molden: x".
  for (const SummaryRow& r : rows)
    if (r.failed)
      text += "  " + terminal_line(r.error.rfind(r.file, 0) == 0 ? r.error : r.file + ": " + r.error) + "\n";
  return text;
}

}  // namespace smear::cube
