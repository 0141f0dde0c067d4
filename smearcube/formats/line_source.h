#pragma once

#include <cstddef>
#include <string>

#include "model/error.h"

namespace smear::cube {

// The lines of a file or of a string, numbered from 1, with carriage returns removed
// and one line of look-back for readers that find the end of a section only on the
// next section's line. A file is read in large pieces, its lines found in them: most
// lines of a molden file are short, and going through a stream per line costs more
// than reading them.
class LineSource {
 public:
  // A file; fails with "PATH: cannot be read" when it cannot be opened.
  static LineSource file(const std::string& path);
  // Text held in memory, reported under `name`.
  static LineSource text(const std::string& text, const std::string& name);

  LineSource(LineSource&& other) noexcept;
  LineSource& operator=(LineSource&&) = delete;
  LineSource(const LineSource&) = delete;
  ~LineSource();

  // Steps to the next line; false at the end of the input.
  bool next();
  // Makes the next call of next() give the current line again.
  void push_back() { pushed_back_ = true; }

  const std::string& line() const { return line_; }
  LineNo number() const { return number_; }
  const std::string& name() const { return name_; }
  // The size of the whole input in bytes (of the file when it was opened).
  std::size_t size() const { return size_; }

  [[noreturn]] void fail(const std::string& message) const { cube::fail(name_, number_, message); }
  [[noreturn]] void fail_at(LineNo line, const std::string& message) const { cube::fail(name_, line, message); }

 private:
  LineSource(int fd, std::string text, std::string name) : fd_(fd), buffer_(std::move(text)), name_(std::move(name)) {}
  // Reads more of the file after what is left unread; false when nothing more came.
  bool fill();

  int fd_ = -1;         // the file, or -1 for text held whole in buffer_
  std::size_t size_ = 0;
  std::size_t read_ = 0;  // bytes read from the file so far
  std::string buffer_;  // [begin_, buffer_.size()) not yet given out
  std::size_t begin_ = 0;
  std::string name_;
  std::string line_;
  LineNo number_ = 0;
  bool pushed_back_ = false;
};

}  // namespace smear::cube
