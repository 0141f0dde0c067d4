#pragma once

#include <xmmintrin.h>

namespace smear::fermi {

// Flush-to-zero and denormals-are-zero for the lifetime of the guard; the thread's
// previous mode comes back when it goes out of scope. The solver's published results
// were computed with every would-be subnormal as zero: this makes a solve give the
// same bits whatever mode its caller (or the thread it runs on) was in.
class FpModeGuard {
 public:
  static constexpr unsigned int flush_to_zero = 0x8000;
  static constexpr unsigned int denormals_are_zero = 0x0040;

  FpModeGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flush_to_zero | denormals_are_zero); }
  ~FpModeGuard() { _mm_setcsr(saved_); }
  FpModeGuard(const FpModeGuard&) = delete;
  FpModeGuard& operator=(const FpModeGuard&) = delete;

 private:
  unsigned int saved_;
};

}  // namespace smear::fermi
