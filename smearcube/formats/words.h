#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace smear::cube {

// A line without the blanks around it, as a view.
inline std::string_view trimmed_view(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The same, as a string of its own.
inline std::string trimmed(const std::string& s) { return std::string(trimmed_view(s)); }

// The words of a line, split at blanks, as views into `s`, into `w` (cleared first,
// without a stream: most lines of a large file go through here): a reader that keeps one
// vector for every line allocates nothing per line.
inline void split_words(std::string_view s, std::vector<std::string_view>& w) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  w.clear();
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    while (p < end && space(*p)) ++p;
    if (p == end) return;
    const char* start = p;
    while (p < end && !space(*p)) ++p;
    w.emplace_back(start, static_cast<std::size_t>(p - start));
  }
}

// The same words as strings of their own.
inline std::vector<std::string> words(const std::string& s) {
  std::vector<std::string_view> views;
  split_words(s, views);
  return {views.begin(), views.end()};
}

}  // namespace smear::cube
