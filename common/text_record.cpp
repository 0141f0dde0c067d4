/*
 * Searches and trims text without copying it: trim returns a view into the caller's bytes, which
 * must outlive it.
 */
#include "text_record.h"

namespace smear {

int32_t substring_position(std::string_view haystack, std::string_view needle) {
  const std::size_t pos = haystack.find(needle);
  return pos == std::string_view::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string_view trim(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

}  // namespace smear
