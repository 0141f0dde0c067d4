// smearix on molden files written by a real quantum-chemistry program.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::lines_of;

namespace {

// Works on its own copy of the string. Blanks alone are cut, so a tab or carriage return stops the
// loop; a line of nothing but blanks comes back empty.
std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class RealMoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMoldenTest, CompletesAndKeepsEveryLineButTheOccupations) {
  smeartest::JobDir job;
  const std::string source = smeartest::test_data(std::string("molden/") + GetParam());
  job.copy_in(source, "orbitals.molden");
  job.write("control", smeartest::control_with_temperature("  5000.0"));
  const smeartest::RunResult r = job.run(smeartest::smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string tag = " FOsum       : ";
  const std::size_t at = r.out.find(tag);
  ASSERT_NE(at, std::string::npos) << r.out;
  const double fosum = std::stod(r.out.substr(at + tag.size(), 10));
  EXPECT_TRUE(std::isfinite(fosum));
  EXPECT_GE(fosum, 0.0);

  const std::vector<std::string> before = lines_of(smeartest::read_file(source));
  const std::vector<std::string> after = lines_of(job.read("molden.input"));
  // Stops here on a difference, because the loop below indexes both vectors with the same i.
  ASSERT_EQ(before.size(), after.size());
  int occupations = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("Occup=", 0) == 0) {
      EXPECT_EQ(after[i].substr(0, 7), " Occup=") << "line " << i + 1;
      // The 7 characters of the tag and a 9-column number make 16.
      EXPECT_EQ(after[i].size(), 16u);
      ++occupations;
    } else {
      // smearix fills some lines with blanks and cuts blanks from others, so line ends are left
      // out of the comparison.
      EXPECT_EQ(without_trailing_blanks(after[i]), without_trailing_blanks(before[i])) << "line " << i + 1;
    }
  }
  // Without an occupation line the loop would pass having checked no rewriting.
  EXPECT_GT(occupations, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RealMoldenTest,
                         ::testing::Values("h2_2p00.molden", "benzene.molden", "ch3.molden", "h_atom.molden",
                                           "h2o_cartesian.molden"),
                         [](const auto& info) {
                           // gtest allows no dot in a case name: h2_2p00.molden becomes h2_2p00.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
