// The number scanner on arbitrary records: the whole input is the record, and its
// first byte also picks the capacity of the value array (1..50). Record and array are
// heap blocks of exactly their size, so that AddressSanitizer sees any access outside.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fpmode.h"
#include "fuzz_support.h"
#include "scanner.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One hit of readaa from `start`, against what its header promises.
void check_hit(const char* rec, int32_t len, int32_t start) {
  const smear::ScanHit hit = smear::readaa(rec, len, start);
  if (hit.first == 0) {
    fuzz::check(hit.stop == 0 && hit.value == 0.0, "readaa: no number, but a stop or a value");
    // The last position only counts as the follower of the one before it.
    for (int32_t p = start; p <= len - 1; ++p)
      fuzz::check(!is_digit(rec[p - 1]) && rec[p - 1] != '.', "readaa: missed a digit or point");
    return;
  }
  fuzz::check(hit.first >= start && hit.first <= len, "readaa: number starts outside the scanned part");
  const char c = rec[hit.first - 1];
  fuzz::check(is_digit(c) || c == '.' || c == '-', "readaa: number starts with neither digit, point nor minus");
  for (int32_t p = start; p < hit.first; ++p)
    fuzz::check(!is_digit(rec[p - 1]) && rec[p - 1] != '.', "readaa: passed over an earlier digit or point");
  fuzz::check(hit.stop > hit.first && hit.stop <= len, "readaa: stop out of range");
  for (int32_t p = hit.first; p < hit.stop; ++p) fuzz::check(rec[p - 1] != ' ', "readaa: stop is not the first blank");
  fuzz::check(hit.stop == len || rec[hit.stop - 1] == ' ', "readaa: stop neither a blank nor the record end");

  // A plain integer of at most ten digits must come out exactly.
  const int32_t end = rec[hit.stop - 1] == ' ' ? hit.stop - 1 : hit.stop;  // last position of the number
  const std::string token(rec + hit.first - 1, static_cast<std::size_t>(end - hit.first + 1));
  const std::size_t sign = token[0] == '-' ? 1 : 0;
  const std::size_t digits = token.size() - sign;
  bool plain = digits >= 1 && digits <= 10;
  for (std::size_t i = sign; plain && i < token.size(); ++i) plain = is_digit(token[i]);
  if (plain) {
    const double expected = static_cast<double>(std::strtoll(token.c_str(), nullptr, 10));
    if (hit.value != expected) fuzz::fail("readaa: integer \"" + token + "\" read as " + std::to_string(hit.value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  smear::set_flush_to_zero();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > INT32_MAX) return 0;
  const int32_t len = static_cast<int32_t>(size);
  const int32_t capacity = 1 + data[0] % 50;
  std::unique_ptr<char[]> rec(new char[size]);
  std::memcpy(rec.get(), data, size);
  std::unique_ptr<double[]> values(new double[static_cast<std::size_t>(capacity)]);

  const int32_t count = smear::readl(rec.get(), len, values.get(), capacity);
  fuzz::check(count >= 0 && count < capacity, "readl: count outside 0..capacity-1");
  fuzz::check(values[count] == 0.0, "readl: no 0 after the last value");

  for (const int32_t start : {1, 2, len / 2, len - 1, len, 1 + data[size - 1] % len})
    if (start >= 1 && start <= len) check_hit(rec.get(), len, start);
  return 0;
}
