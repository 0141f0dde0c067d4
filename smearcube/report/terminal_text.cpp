/*
 * Copies text byte by byte, writing control characters as visible hex codes; the two public
 * functions differ only in whether a new line passes through.
 */
#include "report/terminal_text.h"

namespace smear::cube {
namespace {

std::string escaped(const std::string& text, bool keep_new_lines) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto code = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && !(c == '\n' && keep_new_lines)) || c == 0x7f) {
      code(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // Both bytes are written, c2 9b as \xc2\x9b, and ++i steps over the second. Other UTF-8
      // pairs, such as c3 a9, pass unchanged.
      code(c);  // U+0080 to U+009F: CSI and its kin
      code(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string terminal_text(const std::string& text) { return escaped(text, true); }
std::string terminal_line(const std::string& text) { return escaped(text, false); }

}  // namespace smear::cube
