#pragma once

// How the errors of smearcube's readers must read, for the fuzz targets of every format:
// naming a line, or judging the whole file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace fuzz {

inline bool names_a_line(const std::string& message, const std::string& path) {
  if (message.rfind(path + ":", 0) != 0) return false;
  std::size_t i = path.size() + 1;
  const std::size_t digits = i;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
  return i > digits && message.compare(i, 2, ": ") == 0;
}

// What is judged of the whole file names no line: nothing in it, or not text or not an
// orbital file at all.
inline bool about_the_whole_file(const smear::cube::Error& e, const std::string& path, const uint8_t* data, size_t size) {
  const std::string& m = e.message();
  if (e.file() != path || e.line() != 0) return false;
  // Nothing, or a UTF-8 byte order mark alone.
  const bool bom = size == 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
  if (size == 0 || bom) return m == "the file is empty";
  const std::string ending = ", not an orbital file";
  return m.rfind("this is ", 0) == 0 && m.size() > ending.size() &&
         m.compare(m.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace fuzz
