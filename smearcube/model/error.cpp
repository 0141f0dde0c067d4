/*
 * Builds the exception that carries a failure's file, line and message, with a console text that
 * leaves out whichever of file and line is not given.
 */
#include "model/error.h"

namespace smear::cube {
namespace {

std::string located(const std::string& file, LineNo line, const std::string& message) {
  if (file.empty()) return message;
  if (line <= 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

// The base is initialised first, so located() reads the strings before they are moved from.
Error::Error(std::string file, LineNo line, std::string message)
    : std::runtime_error(located(file, line, message)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)) {}

void fail(const std::string& file, LineNo line, const std::string& message) { throw Error(file, line, message); }

}  // namespace smear::cube
