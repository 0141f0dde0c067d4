// smearcube taking what the file says it did: the occupations an fchk file does not
// hold, shown as the run fills them, and the functional a file names, whose temperature
// a bare --fod takes.
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

std::string line_with(const std::string& out, const std::string& tag) {
  const std::size_t at = out.find(tag);
  if (at == std::string::npos) return "<no " + tag + ">";
  return out.substr(at, out.find('\n', at) - at);
}

// ---------------------------------------------------------------------------------
// The occupations the orbital table and the JSON show are the ones the run uses.

struct OccupationsCase {
  const char* name;
  const char* file;  // under tests/data
  std::vector<std::string> args;
  const char* source;        // the JSON's "occupations"
  double alpha_sum, beta_sum;  // of orbitals[].occupation
  double highest_alpha;      // the occupation of the highest occupied alpha orbital
  std::size_t occupied_alpha;  // its index
};
void PrintTo(const OccupationsCase& c, std::ostream* os) { *os << c.name; }

class OccupationsShownTest : public ::testing::TestWithParam<OccupationsCase> {};

TEST_P(OccupationsShownTest, AsTheRunUsesThem) {
  const OccupationsCase& c = GetParam();
  JobDir job;
  const std::string file = c.file;
  const std::string name = "in" + file.substr(file.rfind('.'));
  job.copy_in(test_data(c.file), name);
  std::vector<std::string> args = c.args;
  for (const char* a : {"--no-cube", "--json", "r.json"}) args.emplace_back(a);
  args.push_back(name);
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(job.read("r.json"));
  EXPECT_EQ(j["occupations"], c.source);
  double sums[2] = {0, 0};
  for (const auto& o : j["orbitals"]) {
    const bool alpha = o["spin"] == "alpha";
    sums[alpha ? 0 : 1] += o["occupation"].get<double>();
    if (alpha && o["index"] == c.occupied_alpha) EXPECT_NEAR(o["occupation"].get<double>(), c.highest_alpha, 1e-6);
    if (alpha && o["index"] == c.occupied_alpha + 1) EXPECT_EQ(o["occupation"], 0.0);
  }
  EXPECT_NEAR(sums[0], c.alpha_sum, 1e-6);
  EXPECT_NEAR(sums[1], c.beta_sum, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OccupationsShownTest,
    ::testing::Values(
        // UB3LYP doublet, 35 alpha and 34 beta electrons; with --fod the weights change, the
        // occupations shown stay the filling.
        OccupationsCase{"unrestricted_fchk", "formats/fchk/gaussian_dvb_un_sp.fchk", {}, "aufbau", 35, 34, 1.0, 35},
        OccupationsCase{"unrestricted_fchk_fod", "formats/fchk/gaussian_dvb_un_sp.fchk", {"--fod", "5000"}, "aufbau", 35,
                        34, 1.0, 35},
        OccupationsCase{"restricted_fchk", "formats/fchk/gaussian_h2o_sto3g.fchk", {}, "aufbau", 10, 0, 2.0, 5},
        OccupationsCase{"restricted_fchk_fod", "formats/fchk/gaussian_h2o_sto3g.fchk", {"--fod", "5000"}, "aufbau", 10, 0,
                        2.0, 5},
        OccupationsCase{"molden", "molden/ch3.molden", {}, "file", 5, 4, 1.0, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest-weights table of --fod shows the filling beside the weights, and the page
// draws each spin's Fermi level.
TEST(OccupationsShown, WeightsTableAndBothFermiLevels) {
  JobDir job;
  job.copy_in(test_data("formats/fchk/gaussian_dvb_un_sp.fchk"), "dvb.fchk");
  const RunResult r = job.run(smearcube, {"--fod", "5000", "--spacing", "0.6", "--html", "dvb.fchk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   beta      34     -0.388817      1.000000      0.041910\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   beta      35     -0.300529      0.000000      0.079701\n"), std::string::npos) << r.out;
  const std::string page = job.read("fod.html");
  EXPECT_NE(page.find(">alpha Fermi level -0.2719<"), std::string::npos);
  EXPECT_NE(page.find(">beta Fermi level -0.3393<"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// A bare --fod takes the temperature of the functional the file names; a given one, or a
// method not in the table, does not.

struct FileFunctionalCase {
  const char* name;
  const char* file;  // under tests/data
  std::vector<std::string> args;
  const char* temperature_line;  // after its label
  int alpha_electrons;           // the alpha electrons the Fermi level is placed for (0: any)
  const char* note;              // the note on standard error, "" for none
};
void PrintTo(const FileFunctionalCase& c, std::ostream* os) { *os << c.name; }

class FileFunctionalTest : public ::testing::TestWithParam<FileFunctionalCase> {};

TEST_P(FileFunctionalTest, TemperatureOfABareFod) {
  const FileFunctionalCase& c = GetParam();
  JobDir job;
  job.copy_in(test_data(c.file), "in.fchk");
  std::vector<std::string> args = c.args;
  for (const char* a : {"--no-cube", "in.fchk"}) args.emplace_back(a);
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_with(r.out, "temperature   : "), std::string("temperature   : ") + c.temperature_line) << r.out;
  const std::string levels = line_with(r.out, "Fermi level   : ");
  EXPECT_EQ(levels.rfind("Fermi level   : alpha ", 0), 0u) << r.out;
  if (c.alpha_electrons)
    EXPECT_NE(levels.find(" hartree (" + std::to_string(c.alpha_electrons) + " electrons), beta "), std::string::npos)
        << r.out;
  const std::string follows = "in.fchk: note: the temperature follows the file's functional";
  if (*c.note) EXPECT_NE(r.err.find(std::string("in.fchk: note: ") + c.note + "\n"), std::string::npos) << r.err;
  else EXPECT_EQ(r.err.find(follows), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileFunctionalTest,
    ::testing::Values(
        FileFunctionalCase{"ub3lyp_bare", "formats/fchk/gaussian_dvb_un_sp.fchk", {"--fod"},
                           "9000.0 K (b3lyp: exact exchange a_x = 0.2)", 35,
                           "the temperature follows the file's functional B3LYP (a_x 0.20): 9000 K; --fod 5000 for "
                           "5000 K"},
        FileFunctionalCase{"ub3lyp_given", "formats/fchk/gaussian_dvb_un_sp.fchk", {"--fod", "5000"},
                           "5000.0 K", 35, ""},
        FileFunctionalCase{"ub3lyp_given_in_kelvin", "formats/fchk/gaussian_dvb_un_sp.fchk", {"--fod", "6000K"},
                           "6000.0 K", 35, ""},
        FileFunctionalCase{"ub3lyp_functional_given", "formats/fchk/gaussian_dvb_un_sp.fchk",
                           {"--functional", "PBE1PBE"}, "10000.0 K (pbe0: exact exchange a_x = 0.25)", 0, ""},
        FileFunctionalCase{"rb3lyp_bare", "formats/fchk/gaussian_Mo4OCl4-sp.fchk", {"--fod"},
                           "9000.0 K (b3lyp: exact exchange a_x = 0.2)", 26,
                           "the temperature follows the file's functional B3LYP (a_x 0.20): 9000 K; --fod 5000 for "
                           "5000 K"},
        FileFunctionalCase{"uhf_bare", "formats/fchk/gaussian_ch3_hf_sto3g.fchk", {"--fod"}, "5000.0 K", 5,
                           ""},
        // Psi4 writes "UHF" whatever the functional: no functional named, 5000 K.
        FileFunctionalCase{"psi4_bare", "formats/fchk/psi4_uhf-pbe.fchk", {"--fod"}, "5000.0 K", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A wfx file names its method in <Model> (Gaussian's UB3LYP file with the section its
// writer leaves out).
TEST(FileFunctional, WfxModel) {
  JobDir job;
  std::string text = smeartest::read_file(test_data("formats/wfx/gaussian_h2_ub3lyp_ccpvtz.wfx"));
  const std::size_t at = text.find("</Title>");
  ASSERT_NE(at, std::string::npos);
  text.insert(text.find('\n', at) + 1, "<Model>\nUnrestricted B3LYP\n</Model>\n");
  job.write("w.wfx", text);
  const RunResult r = job.run(smearcube, {"--fod", "--no-cube", "w.wfx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_with(r.out, "temperature   : ").rfind("temperature   : 9000.0 K (b3lyp: exact exchange a_x = 0.2)", 0), 0u)
      << r.out;
  EXPECT_NE(r.err.find("w.wfx: note: the temperature follows the file's functional B3LYP (a_x 0.20): 9000 K; --fod "
                       "5000 for 5000 K\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
