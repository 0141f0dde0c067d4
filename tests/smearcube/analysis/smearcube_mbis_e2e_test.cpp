// End-to-end runs of --partition mbis: the charges of Psi4's own MBIS tests from the same
// wavefunctions, the total density's weights on the FOD, and what cannot be partitioned.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

nlohmann::json json_report(const JobDir& job, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--no-cube", "--json", "report.json"};
  all.insert(all.end(), args.begin(), args.end());
  const RunResult r = job.run(smearcube, all);
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(job.read("report.json"));
}

struct Reference {
  const char* file;
  std::vector<double> charges;  // Psi4's, from its test of the same molecule and method
  std::vector<double> fixed_point;  // smearcube's own, the plain iteration run until no charge moves by 1e-10
};

// Psi4 1.3.2's wavefunctions of Psi4's tests mbis-1, mbis-6, mbis-3 and mbis-5
// (tests/data/mbis/README.md): Psi4's MBIS integrates on a grid of its own, so the charges
// agree to about 1e-4, not to the bit.
TEST(SmearcubeMbis, ChargesOfPsi4sTests) {
  const std::vector<Reference> cases = {
      {"h2o_hf.molden", {-0.84572442, 0.42286136, 0.42286136}, {-0.845722079, 0.422861037, 0.422861037}},
      {"h2o_b3lyp.molden", {-0.770771089081, 0.3853847456, 0.3853847456}, {-0.770768817, 0.385384406, 0.385384406}},
      {"oh_uhf.molden", {-0.38932401, 0.38932396}, {-0.389324004, 0.389324002}},
      {"zno_hf.molden", {0.58383761, -0.58387688}, {0.583835026, -0.583835409}},
  };
  for (const Reference& c : cases) {
    JobDir job;
    job.copy_in(test_data(std::string("mbis/") + c.file), c.file);
    const nlohmann::json j = json_report(job, {"--partition", "mbis", c.file});
    const nlohmann::json& mbis = j["mbis"];
    ASSERT_TRUE(mbis.is_object()) << c.file;
    EXPECT_TRUE(mbis["converged"].get<bool>()) << c.file;
    ASSERT_EQ(mbis["charges"].size(), c.charges.size()) << c.file;
    for (std::size_t a = 0; a < c.charges.size(); ++a) {
      EXPECT_NEAR(mbis["charges"][a].get<double>(), c.charges[a], 2e-4) << c.file << " atom " << a + 1;
      // The mixed iteration stops at the paper's fixed point, nearer it than the plain one's
      // stopping point (1.6e-6 off for H2O/HF).
      EXPECT_NEAR(mbis["charges"][a].get<double>(), c.fixed_point[a], 5e-7) << c.file << " atom " << a + 1;
    }
    EXPECT_NEAR(mbis["sum_minus_electron_count"].get<double>(), 0.0, 1e-6) << c.file;
    // The table's total density is the one fitted: its MBIS column is the charges' electrons.
    const nlohmann::json& total = j["populations"][0];
    for (std::size_t a = 0; a < c.charges.size(); ++a)
      EXPECT_EQ(total["atoms"][a]["mbis"], mbis["population"][a]) << c.file;
  }
}

// p-Benzyne from xtb with --fod: the pro-atoms are fitted to the file's total density, not
// to the FOD (the same charges as without --fod, to the bit), and their weights share out
// the FOD: its MBIS populations add up to N_FOD. Becke's beside them; the fragments get
// both.
TEST(SmearcubeMbis, TotalDensitysWeightsShareOutTheFod) {
  JobDir job;
  job.copy_in(test_data("../../examples/fod_demo/p-benzyne.molden"), "p-benzyne.molden");
  const nlohmann::json fod =
      json_report(job, {"--fod", "--partition", "becke,mbis", "--fragments", "1-6:7-10", "p-benzyne.molden"});
  const nlohmann::json plain = json_report(job, {"--partition", "mbis", "p-benzyne.molden"});
  ASSERT_TRUE(fod["mbis"].is_object());
  EXPECT_EQ(fod["mbis"]["charges"], plain["mbis"]["charges"]);
  const nlohmann::json& rows = fod["populations"][0];
  ASSERT_EQ(rows["density"], "total");
  double sum = 0.0;
  for (const nlohmann::json& atom : rows["atoms"]) {
    sum += atom["mbis"].get<double>();
    EXPECT_TRUE(atom["becke"].is_number());
  }
  const double n_fod = fod["n_fod"]["total"].get<double>();
  EXPECT_GT(n_fod, 0.5);
  EXPECT_NEAR(sum, n_fod, 1e-5);
  EXPECT_NEAR(rows["mbis_sum"].get<double>(), n_fod, 1e-5);
  ASSERT_EQ(fod["fragments"].size(), 2u);
  double carbons = 0.0;
  for (std::size_t a = 0; a < 6; ++a) carbons += rows["atoms"][a]["mbis"].get<double>();
  EXPECT_DOUBLE_EQ(fod["fragments"][0]["mbis"]["total"].get<double>(), carbons);
  EXPECT_TRUE(fod["fragments"][0]["becke"]["total"].is_number());
  // Becke's column from the grids MBIS built (the FOD's and the total's densities on them)
  // is Becke's alone, to the bit.
  const nlohmann::json becke_fod = json_report(job, {"--fod", "--partition", "becke", "p-benzyne.molden"});
  for (std::size_t a = 0; a < rows["atoms"].size(); ++a)
    EXPECT_EQ(rows["atoms"][a]["becke"], becke_fod["populations"][0]["atoms"][a]["becke"]) << "atom " << a + 1;
  EXPECT_EQ(rows["becke_sum"], becke_fod["populations"][0]["becke_sum"]);
  // Without MBIS the report has none of its fields.
  const nlohmann::json becke = json_report(job, {"--partition", "becke", "p-benzyne.molden"});
  EXPECT_FALSE(becke.contains("mbis"));
  EXPECT_FALSE(becke["populations"][0].contains("mbis_sum"));
  EXPECT_TRUE(becke["fragments"].empty());
}

// The text report: both columns, the charges with the iterations and the sum's error; a
// file whose occupations are FOD weights holds no total density to fit, and says so.
TEST(SmearcubeMbis, TextReportAndAFileOfFodWeights) {
  JobDir job;
  job.copy_in(test_data("../../examples/fod_demo/p-benzyne.molden"), "p-benzyne.molden");
  const RunResult r = job.run(smearcube, {"--no-cube", "--partition", "becke,mbis", "p-benzyne.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   atom         Mulliken     Loewdin       Becke        MBIS\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   MBIS sum - analytic (Mulliken) sum: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MBIS atoms of the total density: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   MBIS sum - electron count: "), std::string::npos) << r.out;

  const RunResult weights =
      job.run(smearcube, {"--no-cube", "--fod", "--write-molden", "weights.molden", "p-benzyne.molden"});
  ASSERT_EQ(weights.status, 0) << weights.err;
  const RunResult refused = job.run(smearcube, {"--no-cube", "--partition", "mbis", "weights.molden"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("the file's occupations are FOD weights: MBIS atoms are fitted to the total density, "
                             "which the file does not hold"),
            std::string::npos)
      << refused.err;
}

}  // namespace
