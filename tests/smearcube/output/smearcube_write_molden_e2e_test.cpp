// --write-molden from fchk, wfx and wfn inputs: a molden file that reads back to the same
// weights and populations, and whose orbitals Jmol loads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

struct WriteCase {
  const char* file;  // under formats/
  bool fod;          // the FOD weights (--fod) or the file's occupations
};
// googletest finds this by argument-dependent lookup, so a failing case is reported by its file
// and flag instead of by the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.file << (c.fod ? " --fod" : ""); }

class SmearcubeWriteMoldenFrom : public ::testing::TestWithParam<WriteCase> {};

// Two runs make the round trip. The first reads the source file, reports to a.json and writes
// w.molden; the second reads w.molden and reports to b.json. The second run never gets --fod, so
// with c.fod set the written occupations must themselves carry the FOD weights for the totals to
// agree.
TEST_P(SmearcubeWriteMoldenFrom, ReadsBackToTheSameNumbers) {
  const WriteCase& c = GetParam();
  JobDir job;
  // Drops the folder but keeps the extension: "fchk/psi4_uhf-pbe.fchk" is copied in as
  // "psi4_uhf-pbe.fchk". A name without a slash would stay whole, since npos + 1 wraps to 0.
  const std::string name = std::string(c.file).substr(std::string(c.file).find('/') + 1);
  job.copy_in(test_data(std::string("formats/") + c.file), name);
  std::vector<std::string> args{"--no-cube", "--json", "a.json", "--write-molden", "w.molden", name};
  if (c.fod) args.insert(args.begin(), "--fod");
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = job.read("w.molden");
  ASSERT_EQ(written.rfind("[Molden Format]\n", 0), 0u) << written.substr(0, 200);
  const RunResult back = job.run(smearcube, {"--no-cube", "--json", "b.json", "w.molden"});
  ASSERT_EQ(back.status, 0) << back.err;

  const auto a = nlohmann::json::parse(job.read("a.json")), b = nlohmann::json::parse(job.read("b.json"));
  EXPECT_EQ(b["format"], "molden");
  EXPECT_EQ(b["convention"], "as written");
  const double total = a["occupation_total"].get<double>();
  // The tolerance is relative above a total of one and absolute below it: a total of 10 may be off
  // by 1e-8, while a small FOD total is still allowed 1e-9.
  EXPECT_NEAR(b["occupation_total"].get<double>(), total, 1e-9 * std::max(1.0, total));
  const auto& pa = a["populations"][0]["atoms"];
  const auto& pb = b["populations"][0]["atoms"];
  // Must stop the test on a mismatch, because the loop below indexes pb by the length of pa.
  ASSERT_EQ(pa.size(), pb.size());
  for (std::size_t k = 0; k < pa.size(); ++k) {
    EXPECT_EQ(pb[k]["symbol"], pa[k]["symbol"]);
    EXPECT_NEAR(pb[k]["mulliken"].get<double>(), pa[k]["mulliken"].get<double>(), 1e-9) << "atom " << k + 1;
  }
}

// Case names come from the file alone, so listing one file both with and without --fod would give
// two cases the same name, which googletest rejects.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SmearcubeWriteMoldenFrom,
    ::testing::Values(WriteCase{"fchk/gaussian_h2o_sto3g.fchk", true},         // restricted: both spins in one
                      WriteCase{"fchk/psi4_uhf-pbe.fchk", true},               // unrestricted
                      WriteCase{"fchk/gaussian_o2_cc_pvtz_pure.fchk", true},   // spherical d and f
                      WriteCase{"fchk/gaussian_o2_cc_pvtz_cart.fchk", true},   // Cartesian d and f
                      WriteCase{"fchk/gaussian_water_dimer_ghost.fchk", true}, // ghost atoms
                      WriteCase{"fchk/gaussian_Mo4OCl4-sp.fchk", true},        // pseudopotential cores
                      WriteCase{"fchk/gaussian_he_spdfgh_virtual.fchk", true}, // g and h shells
                      WriteCase{"wfx/gaussian_h2_ub3lyp_ccpvtz.wfx", true},
                      WriteCase{"wfx/aimall_lih_cation_rohf.wfx", false},
                      WriteCase{"wfn/gaussian_o2_uhf_virtual.wfn", true},
                      WriteCase{"wfn/gamess_water_gamess-us.wfn", false}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return smeartest::test_name(i.param.file); });

// Jmol, the picture's renderer, reads every orbital of the file written.
TEST(SmearcubeWriteMolden, JmolLoadsTheOrbitals) {
  const std::string jar = "/usr/share/java/JmolData.jar";
  // The shell's exit status is nonzero if the jar cannot be read or no java is on the path; either
  // one skips the test instead of failing it.
  if (std::system(("test -r " + jar + " && command -v java >/dev/null").c_str()) != 0)
    GTEST_SKIP() << "Jmol is missing (default-jre-headless libjmol-java)";
  for (const char* file : {"fchk/gaussian_h2o_sto3g.fchk", "wfx/gaussian_h2_ub3lyp_ccpvtz.wfx",
                           "wfn/gaussian_o2_uhf_virtual.wfn"}) {
    SCOPED_TRACE(file);
    JobDir job;
    // The copy is called "in", with no extension, so the run has no suffix to tell the format by.
    job.copy_in(test_data(std::string("formats/") + file), "in");
    ASSERT_EQ(job.run(smearcube, {"--no-cube", "-q", "--fod", "--write-molden", "w.molden", "in"}).status, 0);
    const std::string written = job.read("w.molden");
    std::size_t orbitals = 0;
    // Counts the orbitals by their energy lines. Stepping one past each match keeps the search
    // from finding the same line again.
    for (std::size_t at = 0; (at = written.find("\nEne= ", at)) != std::string::npos; ++at) ++orbitals;
    job.write("load.spt", "load \"w.molden\"\nprint \"orbitals \" + _M.moData.mos.length\n");
    // Standard error is merged into the output so that a failure shows Jmol's own messages. The
    // line ends on both sides of the expected text make the count match whole: 1 does not pass for
    // 13.
    const RunResult r = job.run("/bin/sh", {"-c", "java -Djava.awt.headless=true -jar " + jar + " -n -s load.spt 2>&1"});
    EXPECT_NE(r.out.find("\norbitals " + std::to_string(orbitals) + "\n"), std::string::npos) << r.out;
  }
}

}  // namespace
