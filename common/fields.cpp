/*
 * Formats numbers and text into fixed-width fields and joins them into one line. The render
 * functions write into a caller's buffer and report a value that does not fit by returning false.
 * The plain number fields of FieldLine turn that into the overflow mark, while the growing ones
 * render again at the width the value needs. Text beyond the line's capacity is cut without
 * setting the mark.
 */
#include "fields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace smear {
namespace {

void fill_asterisks(char* out, int w) { std::memset(out, '*', static_cast<std::size_t>(w)); }

// Places text[0..n-1] at the right end of a field of width w (n <= w).
void right_align(const char* text, std::size_t n, int w, char* out) {
  const std::size_t pad = static_cast<std::size_t>(w) - n;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, n);
}

struct FixedText {
  // The largest double has 309 integer digits, so sign, point and up to 89 decimals fit in 400.
  char chars[400];
  std::size_t len = 0;
  bool optional_zero = false;  // the text starts with a "0" that may be dropped
};

// Sign, integer digits, point and decimals of a finite value, rounded from its exact
// binary value to nearest with ties to even (the C library's conversion does exactly
// that in the default rounding mode).
FixedText fixed_text(double value, int d) {
  FixedText t;
  char digits[400];
  const int n = std::snprintf(digits, sizeof digits, "%.*f", d, std::fabs(value));
  std::size_t pos = 0;
  // Minus zero and values that round to zero keep their sign.
  if (std::signbit(value)) t.chars[pos++] = '-';
  const char* point = std::strchr(digits, '.');
  const std::size_t int_len = point ? static_cast<std::size_t>(point - digits) : static_cast<std::size_t>(n);
  const bool below_one = int_len == 1 && digits[0] == '0';
  std::memcpy(t.chars + pos, digits, int_len);
  pos += int_len;
  // With d = 0 the C library prints no point, so it is added here in every case: 3.0 becomes "3.".
  t.chars[pos++] = '.';
  if (point) {
    std::memcpy(t.chars + pos, point + 1, static_cast<std::size_t>(d));
    pos += static_cast<std::size_t>(d);
  }
  t.len = pos;
  // With d = 0 the zero must stay, since dropping it would leave a bare point without any digit.
  t.optional_zero = below_one && d > 0;
  return t;
}

bool render_special(double value, int w, char* out) {
  if (std::isnan(value)) {
    if (w < 3) return fill_asterisks(out, w), false;
    right_align("NaN", 3, w, out);
    return true;
  }
  const bool negative = value < 0;
  const std::size_t sign = negative ? 1 : 0;
  // The long word needs 8 places, or 9 with a minus sign, and the short one 3 or 4. Negative
  // infinity in a field of 8 therefore becomes "-Inf" after four blanks.
  const char* word = static_cast<std::size_t>(w) >= 8 + sign ? "Infinity"
                     : static_cast<std::size_t>(w) >= 3 + sign ? "Inf"
                                                               : nullptr;
  if (!word) return fill_asterisks(out, w), false;
  char text[10];
  const int n = std::snprintf(text, sizeof text, "%s%s", negative ? "-" : "", word);
  right_align(text, static_cast<std::size_t>(n), w, out);
  return true;
}

}  // namespace

bool render_fixed(double value, int w, int d, char* out) {
  if (!std::isfinite(value)) return render_special(value, w, out);
  FixedText t = fixed_text(value, d);
  if (t.optional_zero) {
    // Drop the "0" before the point unless the field has room for it.
    const std::size_t sign = t.chars[0] == '-' ? 1 : 0;
    // True when the text is longer than the field. For 0.5 with d = 2, "0.50" stays whole at w = 4
    // and becomes ".50" at w = 3; at w = 2 even that is too long and the asterisks follow.
    if (t.len - 1 >= static_cast<std::size_t>(w)) {
      // Moves the point and decimals one place left but leaves a minus sign where it is, so
      // "-0.25" becomes "-.25".
      std::memmove(t.chars + sign, t.chars + sign + 1, t.len - sign - 1);
      --t.len;
    }
  }
  if (t.len > static_cast<std::size_t>(w)) return fill_asterisks(out, w), false;
  right_align(t.chars, t.len, w, out);
  return true;
}

std::size_t render_fixed_natural(double value, int d, char* out) {
  if (!std::isfinite(value)) {
    const char* word = std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
    const std::size_t n = std::strlen(word);
    std::memcpy(out, word, n);
    return n;
  }
  const FixedText t = fixed_text(value, d);
  std::memcpy(out, t.chars, t.len);
  return t.len;
}

bool render_integer(int32_t value, int w, char* out) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  if (n > w) return fill_asterisks(out, w), false;
  right_align(text, static_cast<std::size_t>(n), w, out);
  return true;
}

void FieldLine::append(const char* p, std::size_t n) {
  // len_ never exceeds capacity, so the subtraction cannot wrap around.
  if (n > capacity - len_) n = capacity - len_;
  std::memcpy(buf_ + len_, p, n);
  len_ += n;
}

void FieldLine::append_blanks(std::size_t n) {
  if (n > capacity - len_) n = capacity - len_;
  std::memset(buf_ + len_, ' ', n);
  len_ += n;
}

FieldLine& FieldLine::pad_to(std::size_t length) {
  if (len_ < length) append_blanks(length - len_);
  return *this;
}

FieldLine& FieldLine::text(std::string_view value) {
  append(value.data(), value.size());
  return *this;
}

FieldLine& FieldLine::char_field(std::string_view value, int w) {
  const std::size_t width = static_cast<std::size_t>(w);
  if (value.size() >= width) {
    // Keeps the leftmost characters: "abcdef" in a field of 4 gives "abcd".
    append(value.data(), width);
  } else {
    append_blanks(width - value.size());
    append(value.data(), value.size());
  }
  return *this;
}

FieldLine& FieldLine::int_field(int32_t value, int w) {
  // The field is rendered here at full width before it is appended, so w must lie between 0 and
  // capacity.
  char field[capacity];
  if (!render_integer(value, w, field)) overflow_ = true;
  // Appended even when it holds asterisks, so the columns after it keep their places.
  append(field, static_cast<std::size_t>(w));
  return *this;
}

FieldLine& FieldLine::fixed_field(double value, int w, int d) {
  char field[capacity];
  if (!render_fixed(value, w, d, field)) overflow_ = true;
  append(field, static_cast<std::size_t>(w));
  return *this;
}

FieldLine& FieldLine::int_field_growing(int32_t value, int w) {
  char field[capacity];
  if (render_integer(value, w, field)) {
    append(field, static_cast<std::size_t>(w));
  } else {
    // Overwrites the asterisks that the failed rendering left in the buffer; the overflow mark
    // stays unset.
    const int n = std::snprintf(field, sizeof field, "%lld", static_cast<long long>(value));
    append(field, static_cast<std::size_t>(n));
  }
  return *this;
}

FieldLine& FieldLine::fixed_field_growing(double value, int w, int d) {
  char field[capacity];
  if (render_fixed(value, w, d, field)) {
    append(field, static_cast<std::size_t>(w));
  } else {
    // For example, 12345.678 with w = 6 and d = 2 is written as the 8 characters "12345.68", which
    // moves the rest of the line right by two.
    append(field, render_fixed_natural(value, d, field));
  }
  return *this;
}

}  // namespace smear
