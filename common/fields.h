#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace smear {

// One fixed-format line, composed field by field into a fixed buffer (no allocation).
// A number that does not fit its field is rendered as asterisks and marks the line,
// so that the writer can follow it with an output conversion report.
class FieldLine {
 public:
  static constexpr std::size_t capacity = 1024;

  // Literal text, or a character field without width: the value as it stands.
  FieldLine& text(std::string_view value);
  // Character field of width w: right-aligned when shorter, cut to w when longer.
  FieldLine& char_field(std::string_view value, int w);
  FieldLine& int_field(int32_t value, int w);
  FieldLine& fixed_field(double value, int w, int d);
  // Fields for lines that another program reads back, which must never hold
  // asterisks: a value that does not fit takes the width it needs instead.
  FieldLine& int_field_growing(int32_t value, int w);
  FieldLine& fixed_field_growing(double value, int w, int d);

  // Blanks up to `length` characters; nothing when the line is already that long.
  FieldLine& pad_to(std::size_t length);

  std::string_view view() const { return {buf_, len_}; }
  bool overflowed() const { return overflow_; }

 private:
  void append(const char* p, std::size_t n);
  void append_blanks(std::size_t n);
  char buf_[capacity];
  std::size_t len_ = 0;
  bool overflow_ = false;
};

// Renders `value` as a fixed-point field of width w with d decimals into out[0..w-1].
// Returns false (and fills the field with asterisks) when the value does not fit.
bool render_fixed(double value, int w, int d, char* out);

// Renders a signed integer right-aligned into out[0..w-1]; false and asterisks when
// the digits do not fit.
bool render_integer(int32_t value, int w, char* out);

// The shortest fixed-point text of `value` with d decimals (leading "0" included when
// the magnitude is below 1), for fields that take the width their value needs.
// Returns its length; `out` must hold at least 400 characters.
std::size_t render_fixed_natural(double value, int d, char* out);

}  // namespace smear
