#pragma once

#include <stdexcept>
#include <string>

namespace smear::cube {

// Every failure of smearcube: the file it concerns (empty when none), the line in it
// (0 when the failure is not about one line) and what is wrong. what() gives them as
// the console shows them: "FILE:LINE: message", "FILE: message" or the message alone.
class Error : public std::runtime_error {
 public:
  Error(std::string file, int line, std::string message);

  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& message);

}  // namespace smear::cube
