#pragma once

#include <string>

#include "base/error.h"
#include "report/report.h"

namespace smear::cube {

// The version of the JSON report's layout; it grows by one whenever a field changes
// meaning or goes away (new fields leave it as it is).
inline constexpr int json_schema = 1;

// A report as one line of JSON (no new line at its end). Every number of the text
// report is in it, unrounded.
std::string render_json(const RunReport& r);

// The line for an input that failed: its name and the error.
std::string render_json_failure(const std::string& input, const Error& e);

}  // namespace smear::cube
