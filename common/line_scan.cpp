/*
 * Searches a buffer for the earliest mark by comparing many positions at once. Loads shifted by 0,
 * 1 and 2 bytes are each compared with one letter and the results combined, so a set bit stands
 * where a whole pattern starts. find_mark picks the 64-byte or the 16-byte loop; the first passes
 * its tail to the second, which finishes byte by byte with mark_at. Each path gives the same
 * index.
 */
#include "line_scan.h"

#include <immintrin.h>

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
    // Once per 64 bytes, not on each 16-byte step. A prefetch beyond the end of the buffer does
    // not fault.
    if ((i & 63) == 0) _mm_prefetch(p + i + 1024, _MM_HINT_T0);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
    __m128i m = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, big_e), _mm_cmpeq_epi8(b, small_n)),
                              _mm_cmpeq_epi8(c, small_e));
    if (TrailingBlanks) m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(a, blank), _mm_cmpeq_epi8(b, newline)));
    const int mask = _mm_movemask_epi8(m);
    // The lowest set bit is the earliest position: mask 0x0100 gives i + 8. The zero test must
    // come first, since __builtin_ctz is undefined for 0.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  // At most 17 positions are left, too few for the shifted loads to stay inside the buffer.
  for (; i < n; ++i)
    if (mark_at(p, i, n, TrailingBlanks)) return i;
  return no_mark;
}

// The same scan 64 bytes a step, for processors that have AVX2; chosen at run time,
// so that the build itself assumes nothing beyond the baseline instruction set. The
// data usually comes from memory, not from the cache: the prefetch keeps it streaming.
template <bool TrailingBlanks>
__attribute__((target("avx2"))) inline __m256i marks32(const char* p) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
  __m256i m = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('E')),
                                                _mm256_cmpeq_epi8(b, _mm256_set1_epi8('n'))),
                               _mm256_cmpeq_epi8(c, _mm256_set1_epi8('e')));
  if (TrailingBlanks) {
    m = _mm256_or_si256(m, _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(' ')),
                                            _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n'))));
  }
  return m;
}

template <bool TrailingBlanks>
__attribute__((target("avx2"))) std::size_t scan_avx2(const char* p, std::size_t n) {
  std::size_t i = 0;
  // 66 is the 64 positions plus the two bytes that the shifted loads read after the last one.
  for (; i + 66 <= n; i += 64) {
    _mm_prefetch(p + i + 1024, _MM_HINT_T0);
    const __m256i m0 = marks32<TrailingBlanks>(p + i);
    const __m256i m1 = marks32<TrailingBlanks>(p + i + 32);
    const __m256i any = _mm256_or_si256(m0, m1);
    // One test covers both halves, so blocks without a mark cost no mask extraction.
    if (_mm256_testz_si256(any, any)) continue;
    const unsigned k0 = static_cast<unsigned>(_mm256_movemask_epi8(m0));
    if (k0 != 0) return i + static_cast<std::size_t>(__builtin_ctz(k0));
    // The lower half had no bit, so the upper mask cannot be zero here.
    return i + 32 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(m1))));
  }
  const std::size_t rest = scan<TrailingBlanks>(p + i, n - i);
  // no_mark is the largest size_t, so adding i to it would wrap: with i = 64 the result would be
  // index 63.
  return rest == no_mark ? no_mark : i + rest;
}

// Set during static initialization. A call made before that reads false and takes the 16-byte
// scan, with the same result.
const bool has_avx2 = __builtin_cpu_supports("avx2");

}  // namespace

std::size_t find_mark(const char* p, std::size_t n, bool trailing_blanks) {
  if (has_avx2) return trailing_blanks ? scan_avx2<true>(p, n) : scan_avx2<false>(p, n);
  return trailing_blanks ? scan<true>(p, n) : scan<false>(p, n);
}

}  // namespace smear
