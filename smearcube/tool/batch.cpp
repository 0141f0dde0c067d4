#include "tool/batch.h"

#include <algorithm>
#include <cstdio>

namespace smear::cube {

std::string summary_table(const std::vector<SummaryRow>& rows) {
  std::size_t file_width = 4, convention_width = 10;
  for (const SummaryRow& r : rows) {
    file_width = std::max(file_width, r.file.size());
    if (!r.failed) convention_width = std::max(convention_width, r.convention.size());
  }
  const int fw = static_cast<int>(file_width), cw = static_cast<int>(convention_width);
  std::string text;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%-*s  %-*s  %11s %10s %10s  %9s  %8s\n", fw, "file", cw, "convention", "N_FOD alpha",
                "beta", "total", "maximum", "warnings");
  text += buf;
  for (const SummaryRow& r : rows) {
    if (r.failed) {
      std::snprintf(buf, sizeof buf, "%-*s  failed\n", fw, r.file.c_str());
      text += buf;
      continue;
    }
    char maximum[32] = "-";
    if (r.maximum) std::snprintf(maximum, sizeof maximum, "%.2e", *r.maximum);
    if (r.ground_state)
      std::snprintf(buf, sizeof buf, "%-*s  %-*s  %11s %10s %10s  %9s  %8zu\n", fw, r.file.c_str(), cw,
                    r.convention.c_str(), "-", "-", "-", maximum, r.warnings);
    else
      std::snprintf(buf, sizeof buf, "%-*s  %-*s  %11.6f %10.6f %10.6f  %9s  %8zu\n", fw, r.file.c_str(), cw,
                    r.convention.c_str(), r.nfod_alpha, r.nfod_beta, r.nfod_total, maximum, r.warnings);
    text += buf;
  }
  return text + failure_lines(rows);
}

std::string failure_lines(const std::vector<SummaryRow>& rows) {
  const std::size_t failed = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const SummaryRow& r) { return r.failed; }));
  if (!failed) return {};
  std::string text = "failed: " + std::to_string(failed) + " of " + std::to_string(rows.size()) + " files\n";
  for (const SummaryRow& r : rows)
    if (r.failed) text += "  " + (r.error.rfind(r.file, 0) == 0 ? r.error : r.file + ": " + r.error) + "\n";
  return text;
}

}  // namespace smear::cube
