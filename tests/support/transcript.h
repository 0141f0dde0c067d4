#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace smeartest {

// The number after `label` in a transcript (its first occurrence); NaN, and a failure
// that shows the transcript, when the label is missing.
inline double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << label << "\" in\n" << text;
    return NAN;
  }
  return std::stod(text.substr(at + label.size()));
}

}  // namespace smeartest
