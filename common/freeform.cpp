/*
 * Reads a number from a line of free-form input in two steps: find_free_field cuts out the field,
 * then a parse function checks it against one shared grammar before converting it. When a step
 * fails, its output argument keeps its old value. Because the grammar decides first, strtod never
 * gets to see words or hexadecimal forms.
 */
#include "freeform.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime.h"

namespace smear {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_exponent_letter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

// The number grammar: [sign] digits with at most one point (at least one digit)
// [exponent letter [sign] digits]. Sets `real_form` when a point or exponent is present.
bool is_number(std::string_view s, bool& real_form) {
  std::size_t i = 0;
  real_form = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) ++digits;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return false;
  real_form = point;
  if (i == s.size()) return true;
  // An exponent needs its letter, so "1.5+3" is refused.
  if (!is_exponent_letter(s[i])) return false;
  real_form = true;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t exponent_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // Refuses "1e" and "1e+", which have no exponent digits, and anything left over after the
  // digits.
  return i == s.size() && i > exponent_start;
}

}  // namespace

bool find_free_field(std::string_view line, std::string_view& field) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size()) return false;
  std::size_t end = i;
  while (end < line.size() && !is_separator(line[end])) ++end;
  // Empty when the line starts with a comma or slash; the parse functions answer that with
  // err_syntax.
  field = line.substr(i, end - i);
  return true;
}

int parse_free_integer(std::string_view field, int32_t& value) {
  bool real_form = false;
  if (!is_number(field, real_form)) return err_syntax;
  if (real_form) return err_input_conversion;
  std::size_t i = 0;
  const bool negative = field[0] == '-';
  if (field[0] == '+' || field[0] == '-') ++i;
  long long magnitude = 0;
  for (; i < field.size(); ++i) {
    magnitude = magnitude * 10 + (field[i] - '0');
    // Tested after each digit, so a long field cannot overflow magnitude. The limit is one above
    // the largest int32_t to let -2147483648 through; the check after the loop refuses the
    // positive value.
    if (magnitude > 2147483648LL) return err_input_conversion;
  }
  if (!negative && magnitude > 2147483647LL) return err_input_conversion;
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

int parse_free_double(std::string_view field, double& value) {
  bool real_form = false;
  if (!is_number(field, real_form)) return err_syntax;
  // A copy, because strtod needs a terminating null and the letters are changed: "1.5D3" is read
  // as "1.5e3".
  std::string text(field);
  for (char& c : text)
    if (is_exponent_letter(c)) c = 'e';
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return err_input_conversion;
  value = v;
  return 0;
}

}  // namespace smear
