#pragma once

#include <istream>
#include <memory>
#include <string>

#include "error.h"

namespace smear::cube {

// The lines of a file or of a string, numbered from 1, with carriage returns removed
// and one line of look-back for readers that find the end of a section only on the
// next section's line.
class LineSource {
 public:
  // A file; fails with "PATH: cannot be read" when it cannot be opened.
  static LineSource file(const std::string& path);
  // Text held in memory, reported under `name`.
  static LineSource text(const std::string& text, const std::string& name);

  // Steps to the next line; false at the end of the input.
  bool next();
  // Makes the next call of next() give the current line again.
  void push_back() { pushed_back_ = true; }

  const std::string& line() const { return line_; }
  int number() const { return number_; }
  const std::string& name() const { return name_; }

  [[noreturn]] void fail(const std::string& message) const { cube::fail(name_, number_, message); }
  [[noreturn]] void fail_at(int line, const std::string& message) const { cube::fail(name_, line, message); }

 private:
  LineSource(std::unique_ptr<std::istream> in, std::string name) : in_(std::move(in)), name_(std::move(name)) {}
  std::unique_ptr<std::istream> in_;
  std::string name_;
  std::string line_;
  int number_ = 0;
  bool pushed_back_ = false;
};

}  // namespace smear::cube
