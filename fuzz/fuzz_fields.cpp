// Fixed-point and integer output fields of arbitrary values, widths and decimals.
// The input is a run of 14-byte cases: 8 bytes of a double, a width byte (w 1..200),
// a decimals byte (d 0..30; its high bit turns the double's bits into a decimal
// fraction with one more digit than d, to land on rounding ties), and a 32-bit integer.
//
// Each field must fill exactly its width (the byte after it stays untouched); it holds
// asterisks exactly when the value's shortest fixed-point form does not fit; otherwise
// it is blanks and then that text, which reads back as the value rounded to d decimals.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fields.h"
#include "fpmode.h"
#include "fuzz_support.h"

namespace {

constexpr char guard = '#';

bool all_asterisks(std::string_view s) { return s.find_first_not_of('*') == std::string_view::npos; }

std::string describe(double value, int w, int d, std::string_view field) {
  char v[64];
  std::snprintf(v, sizeof v, "%.17g", value);
  return "F" + std::to_string(w) + "." + std::to_string(d) + " of " + v + ": \"" + std::string(field) + "\"";
}

void check_fixed(double value, int w, int d) {
  std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(w) + 1]);
  out[w] = guard;
  const bool fits = smear::render_fixed(value, w, d, out.get());
  const std::string_view field(out.get(), static_cast<std::size_t>(w));
  if (out[w] != guard) fuzz::fail("wrote past the field: " + describe(value, w, d, field));
  if (!fits) {
    if (!all_asterisks(field)) fuzz::fail("no fit, but not asterisks: " + describe(value, w, d, field));
  } else if (field.find('*') != std::string_view::npos) {
    fuzz::fail("asterisks in a field that fits: " + describe(value, w, d, field));
  }

  // The C library's rounding of the value to d decimals is the reference.
  char ref[512];
  const int n = std::snprintf(ref, sizeof ref, "%.*f", d, value);
  if (!std::isfinite(value)) {
    if (!fits) return;
    const std::size_t start = field.find_first_not_of(' ');
    const std::string text(field.substr(start == std::string_view::npos ? field.size() : start));
    const double back = std::strtod(text.c_str(), nullptr);
    const bool same = std::isnan(value) ? std::isnan(back) : back == value;
    if (!same) fuzz::fail("special value does not read back: " + describe(value, w, d, field));
    return;
  }

  // The shortest form: the "0" before the point of a value below 1 may go, and a
  // field without decimals still has its point.
  std::size_t shortest = static_cast<std::size_t>(n);
  const char* digits = ref[0] == '-' ? ref + 1 : ref;
  if (d > 0 && digits[0] == '0' && digits[1] == '.') --shortest;
  if (d == 0) ++shortest;
  if (fits != (shortest <= static_cast<std::size_t>(w)))
    fuzz::fail(std::string(fits ? "fits" : "asterisks") + " against a shortest form of " + std::to_string(shortest) +
               " characters: " + describe(value, w, d, field));
  if (!fits) return;

  const std::size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos) fuzz::fail("blank field: " + describe(value, w, d, field));
  const std::string text(field.substr(start));
  // Fixed-point text: an optional minus, digits, one point, exactly d decimals.
  const std::size_t point = text.find('.');
  bool shape = point != std::string::npos && text.size() - point - 1 == static_cast<std::size_t>(d);
  for (std::size_t i = 0; shape && i < text.size(); ++i)
    shape = (text[i] >= '0' && text[i] <= '9') || i == point || (i == 0 && text[i] == '-');
  if (!shape) fuzz::fail("not a fixed-point text: " + describe(value, w, d, field));
  if (text[0] == '-' && !std::signbit(value)) fuzz::fail("minus sign on a positive value: " + describe(value, w, d, field));

  const double back = std::strtod(text.c_str(), nullptr);
  const double rounded = std::strtod(ref, nullptr);
  if (back != rounded) fuzz::fail("reads back as other than " + std::string(ref) + ": " + describe(value, w, d, field));
}

void check_integer(int32_t value, int w) {
  std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(w) + 1]);
  out[w] = guard;
  const bool fits = smear::render_integer(value, w, out.get());
  const std::string field(out.get(), static_cast<std::size_t>(w));
  const std::string what = "I" + std::to_string(w) + " of " + std::to_string(value) + ": \"" + field + "\"";
  if (out[w] != guard) fuzz::fail("wrote past the field: " + what);
  const std::string text = std::to_string(value);
  if (text.size() > static_cast<std::size_t>(w)) {
    if (fits || !all_asterisks(field)) fuzz::fail("digits do not fit, but no asterisks: " + what);
  } else if (!fits || field != std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text) {
    fuzz::fail("not the right-aligned digits: " + what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  smear::set_flush_to_zero();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t case_size = 14;
  for (; size >= case_size; data += case_size, size -= case_size) {
    double value;
    std::memcpy(&value, data, sizeof value);
    const int w = 1 + data[8] % 200;
    const int d = (data[9] & 0x7f) % 31;
    if (data[9] & 0x80) {
      int64_t bits;
      std::memcpy(&bits, data, sizeof bits);
      value = static_cast<double>(bits % 1000000000000000) / std::pow(10.0, d + 1);
    }
    int32_t integer;
    std::memcpy(&integer, data + 10, sizeof integer);
    check_fixed(value, w, d);
    check_integer(integer, w);
  }
  return 0;
}
