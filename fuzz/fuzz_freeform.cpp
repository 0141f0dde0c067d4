// Free-form reads of one value from arbitrary file contents, as smearix reads the
// temperature and smearprep the .UHF count: each read ends in a value or in the stop
// 24 (no value), 59 (not a number) or 64 (a number out of range), and it is the one
// that the first line holding a field gives. The integer read goes through the read
// buffer, the double read through a mapped window.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fpmode.h"
#include "freeform.h"
#include "fuzz_support.h"
#include "runtime.h"
#include "unit_file.h"

namespace {

std::string input_file;

struct Outcome {
  int status = 0;  // 0 when a value was read
  double value = 0.0;
  bool operator==(const Outcome& o) const {
    return status == o.status && (status != 0 || std::memcmp(&value, &o.value, sizeof value) == 0);
  }
};

std::string describe(const Outcome& o) {
  return o.status != 0 ? "stop " + std::to_string(o.status) : "value " + std::to_string(o.value);
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// find_free_field on one line, checked: only blanks and tabs before the field, no
// separator inside it, and a separator or the line end (a final CR aside) after it.
bool field_of(std::string_view line, std::string_view& field) {
  if (!smear::find_free_field(line, field)) {
    std::string_view rest = line;
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    fuzz::check(rest.find_first_not_of(" \t") == std::string_view::npos,
                "find_free_field: no field in a line that holds one");
    return false;
  }
  fuzz::check(field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size(),
              "find_free_field: field outside the line");
  const std::size_t begin = static_cast<std::size_t>(field.data() - line.data());
  const std::size_t end = begin + field.size();
  fuzz::check(line.substr(0, begin).find_first_not_of(" \t") == std::string_view::npos,
              "find_free_field: field does not start at the first non-blank");
  for (char c : field) fuzz::check(!is_separator(c), "find_free_field: separator inside the field");
  const bool at_end = end == line.size() || (end + 1 == line.size() && line[end] == '\r');
  fuzz::check(at_end || is_separator(line[end]), "find_free_field: field cut short");
  return true;
}

// The outcome that the lines of `text` call for, read as an integer or a double.
Outcome expected(std::string_view text, bool integer) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view field;
    if (!field_of(line, field)) continue;
    Outcome o;
    if (integer) {
      int32_t v = 0;
      o.status = smear::parse_free_integer(field, v);
      o.value = v;
      if (o.status == 0) {
        const std::string digits(field);
        fuzz::check(std::strtoll(digits.c_str(), nullptr, 10) == v, "parse_free_integer: wrong value");
      }
    } else {
      o.status = smear::parse_free_double(field, o.value);
      if (o.status == 0) fuzz::check(std::isfinite(o.value), "parse_free_double: value not finite");
    }
    return o;
  }
  return Outcome{smear::err_eof, 0.0};
}

Outcome read_one(bool integer) {
  Outcome o;
  try {
    smear::Unit unit(1);
    unit.open(input_file);
    o.value = integer ? unit.read_integer() : unit.read_double();
    unit.close();
  } catch (const fuzz::Stopped& stop) {
    o.status = stop.status;
  }
  return o;
}

void check_read(std::string_view text, bool integer) {
  const Outcome got = read_one(integer);
  const char* kind = integer ? "read_integer" : "read_double";
  if (got.status != 0 && got.status != smear::err_eof && got.status != smear::err_syntax &&
      got.status != smear::err_input_conversion)
    fuzz::fail(std::string(kind) + " ended in " + describe(got));
  const Outcome want = expected(text, integer);
  if (!(got == want)) fuzz::fail(std::string(kind) + " gave " + describe(got) + ", the lines call for " + describe(want));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  smear::set_flush_to_zero();
  smear::set_program_name("fuzz_freeform");
  smear::set_stop_handler(fuzz::throw_stop);
  input_file = fuzz::private_dir() + "/.tmpxout";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file(input_file, data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  smear::set_mapping_threshold(SIZE_MAX);
  check_read(text, true);
  smear::set_mapping_threshold(1);
  check_read(text, false);
  return 0;
}
