/*
 * Holds the Fermi level solver to recorded results, bit for bit, along two paths: solve called
 * directly in a plain floating-point mode, and smearix's fermismear called with flush-to-zero set.
 * Both paths pack their cycles, level and occupations into the same Bits, so matching one record
 * also proves that they match each other. The remaining tests cover inputs without a regular
 * solution and check that the processor's mode is given back after a guard or a solve.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fermi_level.h"
#include "fermi_solver.h"
#include "fp_mode_guard.h"
#include "fpmode.h"

namespace {

constexpr unsigned int ftz_daz = smear::fermi::FpModeGuard::flush_to_zero | smear::fermi::FpModeGuard::denormals_are_zero;

// The thread's floating-point mode without flush-to-zero and denormals-are-zero while it
// lives, as a caller that never set them runs.
class PlainMode {
 public:
  // The whole control register is saved and written back, so exception flags raised in between are
  // dropped too.
  PlainMode() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~ftz_daz); }
  ~PlainMode() { _mm_setcsr(saved_); }

 private:
  unsigned int saved_;
};

// Doubles are kept as their bit patterns, so a difference in the last digit or in the sign of zero
// counts. 0x3ff0000000000000 is 1.0, a full orbital.
struct Bits {
  int32_t cycles;
  uint64_t level;
  std::vector<uint64_t> occupations;
  bool operator==(const Bits&) const = default;
};

void PrintTo(const Bits& b, std::ostream* os) {
  *os << "cycles " << b.cycles << " level " << std::hex << b.level;
  // The stream stays in hexadecimal after the level, which is why it is set back to decimal at the
  // end.
  for (uint64_t o : b.occupations) *os << ' ' << o;
  *os << std::dec;
}

struct Case {
  const char* name;
  // Need not be sorted; the expected occupations stand in the same order as these.
  std::vector<double> energies;
  int32_t N;
  double T;
  Bits expected;  // as smearix computed them before the solver became a library
};

// Through the library, with exactly the orbitals' energies and the caller's mode plain.
Bits through_library(const Case& c) {
  PlainMode plain;
  // No occupation is negative, so a slot left unwritten shows up as -1.0.
  std::vector<double> f(c.energies.size(), -1.0);
  const smear::fermi::Solution s = smear::fermi::solve(c.energies, c.N, c.T, f);
  Bits b{s.cycles, std::bit_cast<uint64_t>(s.level), {}};
  // The solution has to refer to the caller's storage, not to a copy.
  EXPECT_EQ(s.occupations.data(), f.data());
  EXPECT_EQ(s.occupations.size(), f.size());
  for (double v : s.occupations) b.occupations.push_back(std::bit_cast<uint64_t>(v));
  return b;
}

// Through smearix's wrapper, as its driver calls it: flush-to-zero set at start, an
// empty slot after the last orbital.
Bits through_smearix(const Case& c) {
  // Nothing here switches the mode back, so through_library sets up its own plain mode and does
  // not count on the one it finds.
  smear::set_flush_to_zero();
  std::vector<double> eps = c.energies;
  eps.push_back(0.0);
  // Counts the real orbitals only, not the slot just added.
  const int32_t n = static_cast<int32_t>(c.energies.size());
  std::vector<double> f(c.energies.size(), -1.0);
  double level = 0.0;
  // The order matters: members in a braced list are evaluated left to right, so fermismear has set
  // level before its bits are taken.
  Bits b{smear::smearix::fermismear(false, n, c.N, c.T, eps.data(), f.data(), level), std::bit_cast<uint64_t>(level), {}};
  for (double v : f) b.occupations.push_back(std::bit_cast<uint64_t>(v));
  return b;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameBitsTest : public ::testing::TestWithParam<Case> {};

TEST_P(SameBitsTest, LibraryAndSmearixGiveTheRecordedBits) {
  const Case& c = GetParam();
  EXPECT_EQ(through_library(c), c.expected);
  EXPECT_EQ(through_smearix(c), c.expected);
}

const double inf = INFINITY;

// Two levels can be checked by hand. In "bisection" it is 2.0, halfway between -1.0 and 5.0, and
// the two low orbitals are full. In "infinite_energies" it is about 0.05, halfway between -0.2 and
// 0.3, with the orbital at minus infinity full and the one at plus infinity empty.
INSTANTIATE_TEST_SUITE_P(
    Solves, SameBitsTest,
    ::testing::Values(
        Case{"cold", {-0.5, -0.3, -0.25, -0.1, 0.05, 0.2}, 3, 5000,
             {3, 0xbfc65b6f54306a8d,
              {0x3fefffffff5bfdf0, 0x3feffd02bebd69ec, 0x3fefba45a2f2cc96, 0x3f822d8b529b300b, 0x3ea71a2187055eb0,
               0x3dcd197deaa5faec}}},
        Case{"hot", {-0.5, -0.3, -0.25, -0.1, 0.05, 0.2}, 3, 20000,
             {4, 0xbfc4cf1f814fbac3,
              {0x3fefd869f06cdb79, 0x3fecb862767ff623, 0x3fe991db85cb2e0f, 0x3fd15d5de5e54ebe, 0x3fa14008f65680b5,
               0x3f6aa890eff0e316}}},
        Case{"near_degenerate", {-0.40, -0.20, -0.19, 0.10}, 2, 9000,
             {2, 0xbfc8f468630f2588, {0x3feff9da39daf965, 0x3fe1694e534f390f, 0x3fdd3928924a11e3, 0x3f00ca4e2351ee14}}},
        // Every orbital filled: the start takes 0.0 for the orbital after the last.
        Case{"all_filled", {-0.6, -0.4, -0.3}, 3, 5000,
             {10, 0x3f8115cac2c1fef0, {0x3ff0000000000000, 0x3feffffffffda482, 0x3feffffffae82a89}}},
        Case{"bisection", {5.0, -1.0, -0.9, 4.0}, 2, 10, {2, 0x4000000000000000, {0, 0x3ff0000000000000, 0x3ff0000000000000, 0}}},
        Case{"newton_runs_away", {0.2, -0.5, 0.05, -0.3, 3.0, -0.25, -0.1, -4.0}, 4, 3000,
             {27, 0xbfc665978cbe739a,
              {0x3c60a773bffc6c5a, 0x3feffffffffffff4, 0x3dcc90aa53187d90, 0x3feffffbf5d19bab, 0, 0x3feffcf46e8a0c49,
               0x3f387cfde357d489, 0x3ff0000000000000}}},
        Case{"infinite_energies", {-inf, inf, -0.2, 0.3}, 2, 5000,
             {1, 0x3fa9999999999a00, {0x3ff0000000000000, 0, 0x3fefffffb55f8132, 0x3e82a81fb34998c8}}},
        Case{"no_electrons", {-0.5, 0.5}, 0, 5000, {19, 0xbfea3c91472858ea, {0x3e33a5149efcb612, 0}}},
        // kT subnormal: flushed, every derivative term is 0/0 and bisection takes over;
        // unflushed, the first cycle would end the solve.
        Case{"subnormal_kT", {-0.5, 0.5}, 1, 2e-303, {2, 0, {0x3ff0000000000000, 0}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FermiSolve, NoOrbitalsGiveLevelZero) {
  const smear::fermi::Solution s = smear::fermi::solve({}, 0, 5000.0, {});
  EXPECT_EQ(s.cycles, 1);
  // Compared as bits, so minus zero would fail.
  EXPECT_EQ(std::bit_cast<uint64_t>(s.level), 0u);
  EXPECT_TRUE(s.occupations.empty());
}

TEST(FermiSolve, MoreElectronsThanOrbitalsStillGiveAFiniteLevel) {
  const std::vector<double> eps = {-0.5, -0.2};
  std::vector<double> f(2);
  // Two orbitals hold at most 2 of the 3 electrons, so no level gives the right sum; both must
  // come out exactly full.
  const smear::fermi::Solution s = smear::fermi::solve(eps, 3, 5000.0, f);
  EXPECT_TRUE(std::isfinite(s.level));
  EXPECT_EQ(f, (std::vector<double>{1.0, 1.0}));
}

TEST(FpModeGuard, SetsFlushToZeroAndRestoresTheCallersMode) {
  // Neither bit, one bit and both bits set beforehand: a guard that simply cleared the bits at its
  // end would pass only the first.
  for (unsigned int before : {0u, smear::fermi::FpModeGuard::flush_to_zero, ftz_daz}) {
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr((saved & ~ftz_daz) | before);
    const unsigned int caller = _mm_getcsr();
    {
      const smear::fermi::FpModeGuard guard;
      EXPECT_EQ(_mm_getcsr(), caller | ftz_daz);
      // volatile forces the product to be computed at run time. 1e-310 lies below the smallest
      // normal double, about 2.2e-308, so it is flushed to zero.
      volatile double tiny = 1e-300;
      EXPECT_EQ(tiny * 1e-10, 0.0);
    }
    // The product above also raised exception flags in this register, so equality requires the
    // whole old value back, not just the two mode bits.
    EXPECT_EQ(_mm_getcsr(), caller) << "mode before: " << before;
    std::vector<double> f(2);
    smear::fermi::solve(std::vector<double>{-0.5, 0.5}, 1, 5000.0, f);
    EXPECT_EQ(_mm_getcsr(), caller) << "after a solve, mode before: " << before;
    _mm_setcsr(saved);
  }
}

}  // namespace
