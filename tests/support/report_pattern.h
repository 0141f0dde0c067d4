#pragma once

#include <string>
#include <string_view>

namespace smeartest {

// A death-test pattern that matches exactly `line` and its newline.
inline std::string whole_line(const std::string& line) {
  std::string out = "^";
  for (char c : line) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  out += "\n$";
  return out;
}

}  // namespace smeartest
