#include "scanner.h"

#include <cmath>

namespace smear {
namespace {

// Positions are 1-based throughout, as in the record layouts the tools document.
inline char at(const char* rec, int32_t pos) { return rec[pos - 1]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t find_number_start(const char* rec, int32_t len, int32_t start) {
  // The last position is only ever looked at as the follower of the one before it.
  for (int32_t i = start; i <= len - 1; ++i) {
    const char c = at(rec, i);
    const char next = at(rec, i + 1);
    if (is_digit(c) || c == '.') return i;
    if (c == '-' && (is_digit(next) || next == '.')) return i;
  }
  return 0;
}

// Reads the mantissa from `first`: at most ten integer digits and ten fraction digits.
double read_mantissa(const char* rec, int32_t len, int32_t first) {
  double integer_part = 0.0;
  double fraction_digits = 0.0;
  double scale = 1.0;
  double sign = 1.0;
  int32_t pos = first;
  int integer_count = 0;
  bool fraction = false;
  for (; pos <= len; ++pos) {
    const char c = at(rec, pos);
    if (is_digit(c)) {
      if (++integer_count > 10) break;
      integer_part = integer_part * 10.0 + (c - '0');
    } else if (c == '-' && pos == first) {
      sign = -1.0;
    } else {
      fraction = (c == '.');
      break;
    }
  }
  if (fraction && pos < len) {
    int fraction_count = 0;
    for (++pos; pos <= len; ++pos) {
      const char c = at(rec, pos);
      if (!is_digit(c) || ++fraction_count > 10) break;
      fraction_digits = fraction_digits * 10.0 + (c - '0');
      scale = scale / 10.0;
    }
  }
  return (fraction_digits * scale + integer_part) * sign;
}

}  // namespace

ScanHit readaa(const char* rec, int32_t len, int32_t start) {
  ScanHit hit;
  if (start > len - 1) return hit;
  const int32_t first = find_number_start(rec, len, start);
  if (first == 0) return hit;
  hit.first = first;
  const double mantissa = read_mantissa(rec, len, first);

  // The stop position and the exponent are searched for from the number's first
  // position again, not from where the mantissa ended.
  int32_t pos = first;
  while (pos <= len && at(rec, pos) != ' ' && at(rec, pos) != 'D' && at(rec, pos) != 'E') ++pos;
  if (pos > len) {
    hit.stop = len;
    hit.value = mantissa;
    return hit;
  }
  if (at(rec, pos) == ' ') {
    hit.stop = pos;
    hit.value = mantissa;
    return hit;
  }
  double exponent = 0.0;
  bool negative = false;
  for (++pos; pos <= len && at(rec, pos) != ' '; ++pos) {
    const char c = at(rec, pos);
    if (is_digit(c)) exponent = exponent * 10.0 + (c - '0');
    else if (c == '-') negative = true;
  }
  hit.stop = pos > len ? len : pos;
  hit.value = mantissa * std::pow(10.0, negative ? -exponent : exponent);
  return hit;
}

int32_t readl(const char* rec, int32_t len, double* values, int32_t capacity) {
  int32_t count = 0;
  int32_t start = 1;
  while (count + 1 < capacity) {
    const ScanHit hit = readaa(rec, len, start);
    if (hit.first == 0) break;
    values[count++] = hit.value;
    start = hit.stop;
  }
  values[count] = 0.0;
  return count;
}

}  // namespace smear
