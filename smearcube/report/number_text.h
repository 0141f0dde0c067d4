#pragma once

#include <cstdio>
#include <string>

namespace smear::cube {

// One number in a printf format ("%.6f"), for the report's lines and the messages.
inline std::string format(const char* fmt, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

}  // namespace smear::cube
