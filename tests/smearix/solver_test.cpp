/*
 * Checks the Fermi-level solver by direct calls, without files or a running tool. A call gets an
 * electron count, a temperature and an energy array with one slot more than there are orbitals; it
 * writes occupations and level and returns the cycle count. A table compares solutions digit by
 * digit, and single tests cover the printed line, steps without a derivative, and unsorted, empty
 * and infinite input. Each test calls set_flush_to_zero() before it solves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fermi_solver.h"
#include "fields.h"
#include "fpmode.h"
#include "stdout_capture.h"

using smear::smearix::fermismear;

namespace {

// The 9-column field has no terminating zero, hence the explicit length. Its first column is blank
// for an occupation such as 0.999635, and dropping it leaves the 8 characters used in the table.
std::string six_decimals(double v) {
  char field[9];
  smear::render_fixed(v, 9, 6, field);
  return std::string(field, 9).substr(1);
}

struct Solve {
  std::vector<double> energies;  // one slot past the orbitals holds 0.0
  int N;
  double T;
  double fermi_level;  // to six decimals
  int cycles;
  std::vector<std::string> occupations;
};

class WorkedSolveTest : public ::testing::TestWithParam<Solve> {
 protected:
  void SetUp() override { smear::set_flush_to_zero(); }
};

TEST_P(WorkedSolveTest, GivesTheTabulatedLevelCyclesAndOccupations) {
  const Solve& c = GetParam();
  std::vector<double> eps = c.energies;
  // Counted before the extra slot is appended, so that slot is no orbital.
  const int n = static_cast<int>(eps.size());
  eps.push_back(0.0);
  std::vector<double> f(n, -1.0);
  double ef = 0.0;
  const int cycles = fermismear(false, n, c.N, c.T, eps.data(), f.data(), ef);
  EXPECT_EQ(cycles, c.cycles);
  // Half a unit of the sixth decimal, the precision of the table.
  EXPECT_NEAR(ef, c.fermi_level, 5e-7);
  for (int i = 0; i < n; ++i) EXPECT_EQ(six_decimals(f[i]), c.occupations[i]) << "orbital " << i + 1;
}

// The occupations of a row add up to its N within rounding; in the first, 1.000000 + 0.999635 +
// 0.991488 + 0.008876 + 0.000001 = 3.000000.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedSolveTest,
    ::testing::Values(
        Solve{{-0.5, -0.3, -0.25, -0.1, 0.05, 0.2}, 3, 5000, -0.174665, 3,
              {"1.000000", "0.999635", "0.991488", "0.008876", "0.000001", "0.000000"}},
        Solve{{-0.5, -0.3, -0.25, -0.1, 0.05, 0.2}, 3, 20000, -0.162571, 4,
              {"0.995168", "0.897508", "0.799055", "0.271324", "0.033692", "0.003254"}},
        Solve{{-0.40, -0.20, -0.19, 0.10}, 2, 9000, -0.194959, 2, {"0.999250", "0.544105", "0.456614", "0.000032"}},
        // Every orbital filled: the start reads the empty slot after the last orbital.
        Solve{{-0.6, -0.4, -0.3}, 3, 5000, 0.008342, 10, {"1.000000", "1.000000", "1.000000"}}));

TEST(FermiSolver, PrintsTheResultLine) {
  smear::set_flush_to_zero();
  std::vector<double> eps = {-0.5, -0.3, -0.25, -0.1, 0.05, 0.2, 0.0};
  std::vector<double> f(6);
  double ef = 0.0;
  smeartest::StdoutCapture first;
  fermismear(true, 6, 3, 5000.0, eps.data(), f.data(), ef);
  EXPECT_EQ(first.text(), " temp, E(Fermi) in cycles     5000.0   -0.1747    3\n");

  std::vector<double> full = {-0.6, -0.4, -0.3, 0.0};
  smeartest::StdoutCapture last;
  fermismear(true, 3, 3, 5000.0, full.data(), f.data(), ef);
  EXPECT_EQ(last.text(), " temp, E(Fermi) in cycles     5000.0    0.0083   10\n");

  smeartest::StdoutCapture quiet;
  fermismear(false, 3, 3, 5000.0, full.data(), f.data(), ef);
  EXPECT_EQ(quiet.text(), "");
}

TEST(FermiSolver, ZeroDerivativeWithTheCountMetEndsWithoutAStep) {
  smear::set_flush_to_zero();
  // A gap of thousands of kT around the start: every occupation is exactly 0 or 1.
  std::vector<double> eps = {-1.0, -0.9, 4.0, 5.0, 0.0};
  std::vector<double> f(4);
  double ef = 0.0;
  EXPECT_EQ(fermismear(false, 4, 2, 10.0, eps.data(), f.data(), ef), 1);
  // The midpoint of the second and third energy, (-0.9 + 4.0) / 2; with both electrons already
  // counted there, no step moves it.
  EXPECT_EQ(ef, 1.55);
  EXPECT_EQ(f, (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
}

TEST(FermiSolver, ShuffledEnergiesFallBackToBisection) {
  smear::set_flush_to_zero();
  // Orbitals in file order, not by energy: the start lies between the two occupied
  // levels, where nothing contributes a derivative.
  std::vector<double> eps = {5.0, -1.0, -0.9, 4.0, 0.0};
  // The start is (-1.0 - 0.9) / 2 = -0.95, where the orbital at -1.0 alone is filled: one electron
  // of two.
  std::vector<double> f(4);
  double ef = 0.0;
  const int cycles = fermismear(false, 4, 2, 10.0, eps.data(), f.data(), ef);
  EXPECT_GT(ef, -0.9);
  EXPECT_LT(ef, 4.0);
  EXPECT_EQ(f, (std::vector<double>{0.0, 1.0, 1.0, 0.0}));
  EXPECT_EQ(cycles, 2);  // one Newton cycle, one bisection step

  // At a temperature where Newton would run away from a far start.
  std::vector<double> mixed = {0.2, -0.5, 0.05, -0.3, 3.0, -0.25, -0.1, -4.0, 0.0};
  std::vector<double> g(8);
  // The start is (-0.3 + 3.0) / 2 = 1.35, above seven of the eight energies. The electron count is
  // checked below, not a tabulated level.
  fermismear(false, 8, 4, 3000.0, mixed.data(), g.data(), ef);
  double sum = 0.0;
  for (double v : g) sum += v;
  EXPECT_NEAR(sum, 4.0, 1e-8);
  EXPECT_TRUE(std::isfinite(ef));
}

TEST(FermiSolver, NoElectronsAndNoOrbitalsGiveAFiniteLevel) {
  smear::set_flush_to_zero();
  std::vector<double> eps = {-0.5, 0.5, 0.0};
  std::vector<double> f(2);
  double ef = 1.0;
  fermismear(false, 2, 0, 5000.0, eps.data(), f.data(), ef);
  EXPECT_TRUE(std::isfinite(ef));
  EXPECT_LE(f[0] + f[1], 1e-8);

  std::vector<double> none = {0.0};
  // Even with no orbital the array keeps its extra slot. ef still holds the previous level, so the
  // 0.0 below has to come from this call.
  EXPECT_EQ(fermismear(false, 0, 0, 5000.0, none.data(), f.data(), ef), 1);
  EXPECT_EQ(ef, 0.0);
}

TEST(FermiSolver, NonFiniteEnergiesStillGiveAFiniteLevel) {
  smear::set_flush_to_zero();
  const double inf = INFINITY;
  std::vector<double> eps = {-inf, inf, -0.2, 0.3, 0.0};
  std::vector<double> f(4);
  double ef = 0.0;
  fermismear(false, 4, 2, 5000.0, eps.data(), f.data(), ef);
  EXPECT_TRUE(std::isfinite(ef));
  EXPECT_NEAR(f[0] + f[1] + f[2] + f[3], 2.0, 1e-8);
}

}  // namespace
