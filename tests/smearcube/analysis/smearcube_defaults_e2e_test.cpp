// End-to-end runs of what smearcube does without being told: the spin a file's
// occupations give, whether they are occupations or FOD weights, which files leave room
// for a Fermi level, natural orbitals refused a Fermi level, and the diradical
// characters only for singlets. Real files throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job_dir.h"
#include "transcript.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

using smeartest::number_after;

namespace {

const std::string smearcube = SMEARCUBE_PATH;


// xtb's own N_FOD as it prints it ("NFOD :     0.0072"), to its four decimals.
std::string xtb_printed_n_fod(const std::string& folder) {
  std::ifstream in(test_data("molden/producers/xtb/" + folder + "/xtb.out"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("NFOD :", 0) == 0) return line.substr(line.find_first_not_of(' ', 6));
  ADD_FAILURE() << "no NFOD line for " << folder;
  return "";
}

// ---------------------------------------------------------------------------------
// A bare --fod on xtb's files gives xtb's NFOD to its printed digits: closed shells,
// the doublet, the triplet written in one set with an even count, and stretched H2
// whose two orbitals hold 1.18 and 0.82.

class XtbBareFodTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XtbBareFodTest, GivesXtbsPrintedNFod) {
  const std::string folder = GetParam();
  JobDir job;
  job.copy_in(test_data("molden/producers/xtb/" + folder + "/xtb.molden"), "in.molden");
  const RunResult r = job.run(smearcube, {"--fod", "--no-cube", "in.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const double n_fod = number_after(r.out, ", total ");
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.4f", n_fod);
  EXPECT_EQ(printed, xtb_printed_n_fod(folder)) << r.out;
  EXPECT_EQ(r.err.find("a triplet or higher"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Xtb, XtbBareFodTest,
                         ::testing::Values("h2o", "n2_1.8", "oh", "o2", "so2", "tetracene", "h2_3.00"),
                         [](const auto& info) { return smeartest::test_name(info.param); });

// ---------------------------------------------------------------------------------
// One run each: what it prints, says and writes.

struct DefaultCase {
  const char* name;
  const char* file;  // under tests/data, or examples/ when it starts with "../../examples"
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;      // in standard output
  std::vector<std::string> err;      // in standard error
  std::vector<std::string> not_err;  // not in standard error
  std::vector<std::string> files;    // written
};
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultsTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultsTest, RunsAsExpected) {
  const DefaultCase& c = GetParam();
  JobDir job;
  job.copy_in(test_data(c.file), "in.molden");
  std::vector<std::string> args = c.args;
  args.push_back("in.molden");
  const RunResult r = job.run(smearcube, args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const std::string& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n--- in ---\n" << r.out;
  for (const std::string& s : c.err) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n--- in ---\n" << r.err;
  for (const std::string& s : c.not_err) EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n--- in ---\n" << r.err;
  for (const std::string& f : c.files) EXPECT_TRUE(job.exists(f)) << f;
  if (c.status != 0) EXPECT_FALSE(job.exists("fod.cube") || job.exists("density.cube"));
}

const std::string not_fermi =
    "in.molden: the occupations are not a Fermi distribution of the orbital energies (natural orbitals?): N_FOD "
    "needs canonical orbitals and their energies\n";
const std::string occupations_line = "density       : total of the file's occupations (--fod T gives the FOD)\n";

INSTANTIATE_TEST_SUITE_P(
    Files, DefaultsTest,
    ::testing::Values(
        // The triplet's spin comes from its two singly occupied orbitals; --unpaired 0
        // still makes it the closed shell whose N_FOD is the two pi* electrons.
        DefaultCase{"triplet_noted", "molden/producers/xtb/o2/xtb.molden", {"--fod", "--no-cube"}, 0,
                    {"N_FOD         : alpha 0.000000, beta 0.007180, total 0.007180\n", "y0 -   y1 -\n"},
                    {"in.molden: note: 2 singly occupied orbitals: taken as a triplet (--unpaired 0 for a singlet)\n",
                     "in.molden: note: y0 and y1 are left out: 7 alpha and 5 beta electrons"},
                    {},
                    {}},
        DefaultCase{"triplet_overridden", "molden/producers/xtb/o2/xtb.molden", {"--fod", "--unpaired", "0", "--no-cube"},
                    0, {"total 2.000"}, {}, {"singly occupied orbitals: taken as", "y0 and y1 are left out"}, {}},
        // Smeared occupations near 1 make no triplet.
        DefaultCase{"smeared_no_triplet", "molden/producers/xtb/n2_1.8/xtb.molden", {"--fod", "--no-cube"}, 0,
                    {"total 1.826"}, {}, {"singly occupied", "triplet"}, {}},
        // The doublet: an odd count, no diradical character.
        DefaultCase{"doublet_no_y", "molden/ch3.molden", {"--no-cube"}, 0, {"y0 -   y1 -\n"},
                    {"note: y0 and y1 are left out: 9 electrons, an odd count"}, {}, {}},
        // A singlet keeps them.
        DefaultCase{"singlet_has_y", "molden/producers/xtb/h2_3.00/xtb.molden", {"--no-cube"}, 0,
                    {"y0 0.649501   y1 -\n", occupations_line}, {}, {"y0 and y1 are left out"}, {}},
        // Smeared xtb occupations and CASSCF natural occupations are occupations: the
        // total density, in density.cube.
        DefaultCase{"smeared_is_density", "../../examples/fod_demo/p-benzyne.molden", {"--spacing", "0.6"}, 0,
                    {occupations_line, "written to density.cube"}, {}, {}, {"density.cube"}},
        DefaultCase{"casscf_is_density", "natural/openmolcas/n2_1.0977.rasscf.molden", {"--spacing", "0.6"}, 0,
                    {occupations_line, "written to density.cube"}, {}, {}, {"density.cube"}},
        // Room for an electron: refused only when no orbital can take one.
        DefaultCase{"occupied_only", "molden/producers/cp2k/oh_roks.molden", {"--fod", "--no-cube"}, 1, {},
                    {"this file holds occupied orbitals only"}, {}, {}},
        // Natural orbitals with energies, by --fod and by the scan; without --fod they
        // are the density they are.
        DefaultCase{"natural_refused", "natural/openmolcas/h2_3.00.energies.molden", {"--fod", "--no-cube"}, 1, {},
                    {not_fermi}, {}, {}},
        DefaultCase{"natural_scan_refused", "natural/openmolcas/h2_3.00.energies.molden", {"--fod", "1000:5000:1000"}, 1,
                    {}, {not_fermi}, {}, {}},
        DefaultCase{"natural_density", "natural/openmolcas/h2_3.00.energies.molden", {"--no-cube"}, 0,
                    {occupations_line}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// In a many-file run each file is judged on its own: the triplet's spin does not carry
// to the closed shell after it, occupations go to a.density.cube and no N_FOD in the
// table, FOD weights smearix wrote to a.fod.cube.
TEST(DefaultsMany, EachFileOnItsOwn) {
  JobDir job;
  job.copy_in(test_data("molden/producers/xtb/o2/xtb.molden"), "o2.molden");
  job.copy_in(test_data("molden/producers/xtb/n2_1.8/xtb.molden"), "n2.molden");
  const RunResult fod = job.run(smearcube, {"--fod", "--no-cube", "--json", "-", "o2.molden", "n2.molden"});
  ASSERT_EQ(fod.status, 0) << fod.err;
  std::vector<nlohmann::json> reports;
  for (const std::string& line : smeartest::lines_of(fod.out)) reports.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(reports.size(), 2u) << fod.out;
  EXPECT_EQ(reports[0]["alpha"]["electrons"], 7);
  EXPECT_EQ(reports[1]["alpha"]["electrons"], 5);
  EXPECT_EQ(reports[1]["beta"]["electrons"], 5);
  EXPECT_TRUE(reports[0]["natural_orbitals"]["y"][0].is_null());
  EXPECT_FALSE(reports[1]["natural_orbitals"]["y"][0].is_null());

  job.copy_in(test_data("../../examples/fod_demo/p-benzyne.molden"), "a.molden");
  job.copy_in(test_data("molden/ch3.molden"), "orbitals.molden");
  job.write("control", "$title\n$fermi tmstrt= 20000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=1\n$end\n");
  ASSERT_EQ(job.run(SMEARIX_PATH).status, 0);
  job.copy_in(job.path("molden.input"), "b.molden");
  const RunResult many = job.run(smearcube, {"--spacing", "0.6", "a.molden", "b.molden"});
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_TRUE(job.exists("a.density.cube"));
  EXPECT_FALSE(job.exists("a.fod.cube"));
  EXPECT_TRUE(job.exists("b.fod.cube"));
  bool a_row = false;
  for (const std::string& line : smeartest::lines_of(many.out))
    if (line.rfind("a.molden ", 0) == 0) {
      a_row = true;
      EXPECT_NE(line.find(" -          -          - "), std::string::npos) << line;
    }
  EXPECT_TRUE(a_row) << many.out;
}

// A lowest orbital neither full nor empty: the tool cannot tell occupations from
// weights, and says so as a warning, which the JSON counts.
TEST(DefaultsWarning, LowestOrbitalHalfWay) {
  JobDir job;
  std::string text = smeartest::read_file(test_data("molden/h2_2p00.molden"));
  const std::string full = "Occup=       1.9999931988";
  const std::size_t at = text.find(full);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, full.size(), "Occup=       0.2000000000");
  job.write("in.molden", text);
  const RunResult r = job.run(smearcube, {"--no-cube", "--json", "r.json", "in.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("in.molden: warning: the lowest orbital holds 0.200000 electrons: neither occupations"),
            std::string::npos)
      << r.err;
  const nlohmann::json j = nlohmann::json::parse(job.read("r.json"));
  EXPECT_EQ(j["warnings"].size(), 1u);
  EXPECT_FALSE(j["occupation_density"]);
}

}  // namespace
