// End-to-end runs of smearcube for what people read first: the report of a 20-atom
// molecule on one screen, the one line of -q, and warnings that are faults (a closed
// shell's FOD that shows nothing is the answer, a note; a valence-only xtb file raises no
// question of its cores).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

std::size_t widest(const std::string& text) {
  std::size_t w = 0;
  for (const std::string& line : lines_of(text)) w = std::max(w, line.size());
  return w;
}

// Twenty atoms: n-hexane from xtb (a closed shell) and Gaussian's UB3LYP divinylbenzene
// (an open shell): the default report fits 100 columns and 45 lines, the FOD's 100
// columns and 50 lines; --verbose holds the tables by shell type.
TEST(SmearcubeReportLayout, TwentyAtomsFitAScreen) {
  JobDir job;
  job.copy_in(test_data("molden/xtb/hexane/xtb.molden"), "hexane.molden");
  job.copy_in(test_data("formats/fchk/gaussian_dvb_un_sp.fchk"), "dvb.fchk");
  // The FOD's report adds the temperature, the Fermi levels, N_FOD and the table of the
  // ten largest weights (12 lines).
  const std::vector<std::pair<std::vector<std::string>, std::size_t>> runs = {
      {{"hexane.molden"}, 45},
      {{"--spacing", "0.4", "dvb.fchk"}, 45},
      {{"--fod", "hexane.molden"}, 50},
      {{"--no-cube", "--fod", "dvb.fchk"}, 50}};
  for (const auto& [args, most] : runs) {
    const RunResult r = job.run(smearcube, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t lines = lines_of(r.out).size();
    std::string named;
    for (const std::string& a : args) named += " " + a;
    std::printf("[ figures  ] smearcube%s: %zu lines, %zu columns\n", named.c_str(), lines, widest(r.out));
    EXPECT_LE(lines, most) << r.out;
    EXPECT_LE(widest(r.out), 100u) << r.out;
    EXPECT_NE(r.out.find("   H     20 "), std::string::npos) << r.out;  // every atom
    EXPECT_EQ(r.out.find("by shell type"), std::string::npos) << r.out;
    // xtb describes valence electrons only (38 of 50): no question of undeclared cores.
    EXPECT_EQ(r.err.find("pseudopotential"), std::string::npos) << r.err;
  }
  const RunResult verbose = job.run(smearcube, {"--no-cube", "--verbose", "hexane.molden"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("   C      1     4.102069    4.080583  |                            1.036446   3.065623  |"),
            std::string::npos)
      << verbose.out;
}

// A file with both spins: the spin populations beside the asked density's, summing to
// the unpaired electrons; an odd-electron density's own populations are those shown.
TEST(SmearcubeReportLayout, SpinPopulationsBesideTheDensityAsked) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
  const RunResult r = job.run(smearcube, {"--no-cube", "--partition", "becke", "ch3.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  const auto head = std::find(out.begin(), out.end(), "populations of the total density:");
  ASSERT_NE(head, out.end()) << r.out;
  ASSERT_GE(out.end() - head, 8) << r.out;
  EXPECT_EQ(head[1], "   atom         Mulliken     Loewdin       Becke  |  spin:   Mulliken     Loewdin       Becke");
  EXPECT_EQ(head[2], "   C      1     6.191081    6.041171    6.124539  |          1.157147    1.014142    0.960634");
  EXPECT_EQ(head[6], "   sum          9.000000    9.000000    9.000000  |          1.000000    1.000000    1.000000");
  EXPECT_EQ(head[7].rfind("   Becke sum - analytic (Mulliken) sum: ", 0), 0u);
  EXPECT_LE(widest(r.out), 100u) << r.out;
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("populations of", 0) == 0; }), 1)
      << r.out;

  const RunResult odd = job.run(smearcube, {"--no-cube", "--density", "unpaired", "ch3.molden"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_NE(odd.out.find("populations of the unpaired density:\n   atom         Mulliken     Loewdin  |  spin:"),
            std::string::npos)
      << odd.out;
}

// Closed shells run with --png: their FODs show nothing at 0.005, which is a note, and
// the table's warnings column stays 0; an open shell that shows nothing is warned of.
TEST(SmearcubeReportLayout, ClosedShellWithoutPictureIsANote) {
  JobDir job;
  job.copy_in(test_data("molden/xtb/hexane/xtb.molden"), "hexane.molden");
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
  const RunResult r = job.run(smearcube, {"-q", "--fod", "--png", "--spacing", "0.4", "hexane.molden", "benzene.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> table = lines_of(r.out);
  ASSERT_EQ(table.size(), 3u) << r.out;
  EXPECT_EQ(table[0].substr(table[0].size() - 8), "warnings") << r.out;
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(table[i].back(), '0') << r.out;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

  const RunResult one = job.run(smearcube, {"--fod", "--png", "--spacing", "0.4", "hexane.molden"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("hexane.molden: note: no picture: nothing shows at 0.005: "), std::string::npos) << one.err;
  EXPECT_NE(one.out.find("picture       : no picture (maximum below the isovalue)\n"), std::string::npos);

  const RunResult open = job.run(smearcube, {"-q", "--fod", "--png", "--isovalue", "1", "--spacing", "0.4", "ch3.molden"});
  ASSERT_EQ(open.status, 0) << open.err;
  EXPECT_NE(open.err.find("ch3.molden: warning: no picture: nothing shows at 1: "), std::string::npos) << open.err;
  EXPECT_EQ(open.out.substr(open.out.size() - 12), ", 1 warning\n") << open.out;
}

}  // namespace
