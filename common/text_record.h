#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace smear {

// A fixed-length character buffer, blank-filled on the right. Only the blank (0x20)
// counts as a blank; NUL bytes and tabs are ordinary characters.
template <std::size_t L>
struct TextRecord {
  static constexpr int32_t length = static_cast<int32_t>(L);
  std::array<char, L> chars;

  TextRecord() { chars.fill(' '); }
  explicit TextRecord(std::string_view text) { assign(text); }

  // Stores the text, cut after L bytes or blank-filled to L.
  void assign(std::string_view text) {
    const std::size_t n = text.size() < L ? text.size() : L;
    for (std::size_t i = 0; i < n; ++i) chars[i] = text[i];
    for (std::size_t i = n; i < L; ++i) chars[i] = ' ';
  }

  const char* data() const { return chars.data(); }
  char* data() { return chars.data(); }
  std::string_view view() const { return {chars.data(), L}; }
};

// Position (from 1) of the first occurrence of `needle` in all of `haystack`, 0 if none.
int32_t substring_position(std::string_view haystack, std::string_view needle);

// The text without its trailing blanks.
std::string_view trim(std::string_view text);

// Copies command-line argument n (1 = the first after the program name) into the
// record; all blanks when fewer than n arguments were given.
template <std::size_t L>
void fetch_argument(int argc, char** argv, int n, TextRecord<L>& rec) {
  if (n < argc) rec.assign(argv[n]);
  else rec.assign("");
}

}  // namespace smear
