#pragma once

#include <cstddef>

namespace smear {

constexpr std::size_t no_mark = static_cast<std::size_t>(-1);

// Index of the first "Ene" in p[0..n-1], or, when `trailing_blanks` is set, of the first
// blank that stands right before a newline, whichever comes first; no_mark when there
// is neither. Scans 16 bytes a step, so that the passes over an orbital file can skip
// the long runs of coefficient lines that need no work.
std::size_t find_mark(const char* p, std::size_t n, bool trailing_blanks);

}  // namespace smear
