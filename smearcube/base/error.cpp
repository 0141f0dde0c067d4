/*
 * Builds the text of errors and throws them, keeping quoted input and messages to a bounded length
 * without splitting a UTF-8 character.
 */
#include "base/error.h"

namespace smear::cube {
namespace {

// The first `most` bytes of text, less a UTF-8 character cut at the end.
std::string_view cut(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  // text[n] is the first byte left out. If it continues a character, n moves back to that
  // character's lead byte, which is then left out too.
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n);
}

std::string bounded(std::string message) {
  // The mark comes on top of the limit, so a cut message can reach 1004 bytes.
  constexpr std::size_t most = 1000;
  if (message.size() <= most) return message;
  return std::string(cut(message, most)) + " ...";
}

std::string located(const std::string& file, LineNo line, const std::string& message) {
  if (file.empty()) return message;
  if (line <= 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

std::string excerpt(std::string_view text) {
  constexpr std::size_t most = 80;
  // Characters, not bytes: a character of UTF-8 takes up to four.
  std::size_t bytes = 0;
  for (std::size_t chars = 0; bytes < text.size(); ++chars) {
    // Tested before the next character is taken, so a text of exactly 80 characters comes back
    // whole, without dots.
    if (chars == most) return std::string(text.substr(0, bytes)) + "...";
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) ++bytes;
  }
  return std::string(text);
}

// The base is initialised first and works on copies, so file and message are still intact when the
// members move from them.
Error::Error(std::string file, LineNo line, std::string message)
    : std::runtime_error(located(file, line, bounded(message))),
      file_(std::move(file)),
      line_(line),
      message_(bounded(std::move(message))) {}

void fail(const std::string& file, LineNo line, const std::string& message) { throw Error(file, line, message); }

}  // namespace smear::cube
