/*
 * Feeds readers one line at a time from a file or a string through the same stream interface,
 * counting lines as they are read.
 */
#include "line_source.h"

#include <fstream>
#include <sstream>

namespace smear::cube {

LineSource LineSource::file(const std::string& path) {
  auto in = std::make_unique<std::ifstream>(path);
  if (!*in) cube::fail(path, 0, "cannot be read");
  return LineSource(std::move(in), path);
}

LineSource LineSource::text(const std::string& text, const std::string& name) {
  return LineSource(std::make_unique<std::istringstream>(text), name);
}

bool LineSource::next() {
  // The line and its number still stand from the last read, so neither changes.
  if (pushed_back_) {
    pushed_back_ = false;
    return true;
  }
  if (!std::getline(*in_, line_)) return false;
  ++number_;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

}  // namespace smear::cube
