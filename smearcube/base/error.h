#pragma once

#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>

namespace smear::cube {

// A line of an input, counted from 1 (0: no line); files of more than 2^31 lines exist.
using LineNo = std::int64_t;

// Every failure of smearcube: the file it concerns (empty when none), the line in it
// (0 when the failure is not about one line) and what is wrong. what() gives them as
// the console shows them: "FILE:LINE: message", "FILE: message" or the message alone.
// A message longer than 1000 bytes is cut there: none echoes a whole input.
class Error : public std::runtime_error {
 public:
  Error(std::string file, LineNo line, std::string message);

  const std::string& file() const { return file_; }
  LineNo line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  LineNo line_;
  std::string message_;
};

// An input's text as a message quotes it: at most 80 characters, "..." marking a cut (a
// bad line may be megabytes long).
std::string excerpt(std::string_view text);

[[noreturn]] void fail(const std::string& file, LineNo line, const std::string& message);

}  // namespace smear::cube
