#include "line_scan.h"

#include <emmintrin.h>

namespace smear {
namespace {

inline bool mark_at(const char* p, std::size_t i, std::size_t n, bool trailing_blanks) {
  if (i + 2 < n && p[i] == 'E' && p[i + 1] == 'n' && p[i + 2] == 'e') return true;
  return trailing_blanks && i + 1 < n && p[i] == ' ' && p[i + 1] == '\n';
}

template <bool TrailingBlanks>
std::size_t scan(const char* p, std::size_t n) {
  const __m128i big_e = _mm_set1_epi8('E');
  const __m128i small_n = _mm_set1_epi8('n');
  const __m128i small_e = _mm_set1_epi8('e');
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  std::size_t i = 0;
  // Each step looks at the 16 positions i..i+15 and the two bytes after each.
  for (; i + 18 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
    __m128i m = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, big_e), _mm_cmpeq_epi8(b, small_n)),
                              _mm_cmpeq_epi8(c, small_e));
    if (TrailingBlanks) m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, newline)));
    const int mask = _mm_movemask_epi8(m);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < n; ++i)
    if (mark_at(p, i, n, TrailingBlanks)) return i;
  return no_mark;
}

}  // namespace

std::size_t find_mark(const char* p, std::size_t n, bool trailing_blanks) {
  return trailing_blanks ? scan<true>(p, n) : scan<false>(p, n);
}

}  // namespace smear
