/*
 * Sets two bits in the calling thread's SSE control register and keeps the others.
 */
#include "fpmode.h"

#include <xmmintrin.h>

namespace smear {

void set_flush_to_zero() {
  constexpr unsigned int flush_to_zero = 0x8000;
  constexpr unsigned int denormals_are_zero = 0x0040;
  _mm_setcsr(_mm_getcsr() | flush_to_zero | denormals_are_zero);
}

}  // namespace smear
