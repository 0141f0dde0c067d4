// End-to-end runs of smearcube's static-correlation measures: the odd-electron
// densities on the grid against their indices, Becke populations against the analytic
// sums on every real file, the temperature scan against single temperatures, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job_dir.h"
#include "transcript.h"

using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

using smeartest::number_after;

namespace {

const std::string smearcube = SMEARCUBE_PATH;


// ---------------------------------------------------------------------------------
// The odd-electron densities: their grid integral is the index they are made for.

struct OddCase {
  const char* name;
  const char* file;     // under tests/data
  const char* density;  // --density
  const char* index;    // the index's label in the natural-orbital block
  const char* spacing;
  double tolerance;
};
void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class OddDensityTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddDensityTest, GridIntegralIsTheIndex) {
  const OddCase& c = GetParam();
  JobDir job;
  job.copy_in(test_data(c.file), "in.molden");
  const RunResult r = job.run(smearcube, {"--density", c.density, "--spacing", c.spacing, "-o", "odd.cube", "in.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const double index = number_after(r.out, std::string("   ") + c.index + " ");
  const double integral = number_after(r.out, "grid integral : ");
  const double orbital_sum = number_after(r.out, "(orbital sum ");
  EXPECT_NEAR(orbital_sum, index, 1.5e-6) << r.out;  // both printed to 6 digits
  EXPECT_NEAR(integral, index, c.tolerance) << r.out;
  EXPECT_NE(r.out.find(std::string("density       : ") + c.density + ", written to odd.cube"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("populations of the ") + c.density + " density:\n"), std::string::npos) << r.out;
  EXPECT_TRUE(job.exists("odd.cube"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddDensityTest,
    ::testing::Values(
        OddCase{"h2_casscf", "natural/openmolcas/h2_3.00.rasscf.molden", "unpaired", "n_U", "0.2", 2e-3},
        OddCase{"h2_casscf_fine", "natural/openmolcas/h2_3.00.rasscf.molden", "unpaired", "n_U", "0.1", 1e-4},
        OddCase{"h2_casscf_nonlinear", "natural/openmolcas/h2_3.00.rasscf.molden", "unpaired-nl", "n_U,nl", "0.2", 2e-3},
        OddCase{"h2_casscf_takatsuka", "natural/openmolcas/h2_3.00.rasscf.molden", "odd", "N_D", "0.2", 2e-3},
        OddCase{"h2_uhf", "natural/psi4/h2_3.00_uhf.molden", "unpaired", "n_U", "0.2", 2e-3},
        OddCase{"h2_uhf_fine", "natural/psi4/h2_3.00_uhf.molden", "unpaired", "n_U", "0.1", 1e-4},
        OddCase{"n2_casscf", "natural/openmolcas/n2_1.0977.rasscf.molden", "unpaired", "n_U", "0.2", 2e-3},
        OddCase{"n2_casscf_fine", "natural/openmolcas/n2_1.0977.rasscf.molden", "unpaired", "n_U", "0.1", 1e-4},
        OddCase{"p_benzyne_uhf", "natural/psi4/p_benzyne_uhf.molden", "unpaired", "n_U", "0.2", 2e-3},
        OddCase{"p_benzyne_uhf_takatsuka", "natural/psi4/p_benzyne_uhf.molden", "odd", "N_D", "0.2", 2e-3},
        // Matito's local indices: of one set (two spin orbitals each) and of each spin's own
        // natural orbitals (Psi4's natural orbitals written as two sets).
        OddCase{"h2_casscf_nondynamic", "natural/openmolcas/h2_3.00.rasscf.molden", "i-nd", "I_ND", "0.1", 1e-4},
        OddCase{"h2_casscf_dynamic", "natural/openmolcas/h2_3.00.rasscf.molden", "i-d", "I_D", "0.1", 1e-4},
        OddCase{"h2_uhf_no_nondynamic", "natural/psi4/h2_3.00_uhf_no.molden", "i-nd", "I_ND", "0.1", 1e-4},
        OddCase{"h2_uhf_no_dynamic", "natural/psi4/h2_3.00_uhf_no.molden", "i-d", "I_D", "0.1", 1e-4},
        OddCase{"n2_casscf_nondynamic", "natural/openmolcas/n2_1.0977.rasscf.molden", "i-nd", "I_ND", "0.1", 1e-4},
        OddCase{"n2_casscf_dynamic", "natural/openmolcas/n2_1.0977.rasscf.molden", "i-d", "I_D", "0.1", 1e-4}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of FOD weights (as smearix writes them: the deepest orbital without weight) has
// no natural orbitals to make an odd-electron density of.
TEST(OddDensity, RefusedForFodWeights) {
  JobDir job;
  job.write("w.molden",
            "[Atoms] AU\nN 1 7 0 0 0\nH 2 1 0 0 100\n[GTO]\n1 0\n s 1 1.0\n 4.0 1.0\n\n2 0\n s 1 1.0\n 2.0 1.0\n\n"
            "[MO]\nEne= -1.0\nOccup= 0.0\n 1 1.0\nEne= -0.1\nOccup= 0.3\n 2 1.0\n");
  const RunResult r = job.run(smearcube, {"--density", "odd", "w.molden"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "w.molden: the file's occupations are FOD weights: no natural orbitals for the odd density\n");
  EXPECT_FALSE(job.exists("fod.cube"));
}

// ---------------------------------------------------------------------------------
// Becke populations add up to the analytic (Mulliken) sum on every real file (molden,
// fchk, wfx, wfn), for every density: total and per spin, the FOD's, the odd-electron one.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Under the sanitizers the atoms' grids of the large files take many minutes: that build
// checks the files below 100 kB, the normal build every one.
std::vector<std::string> real_files() {
  std::vector<std::string> files;
  for (const char* folder : {"molden", "natural", "formats"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(test_data(folder))) {
      const std::string ext = e.path().extension().string();
      if (sanitized && e.is_regular_file() && e.file_size() > 100000) continue;
      if (e.is_regular_file() && (ext == ".molden" || ext == ".fchk" || ext == ".wfx" || ext == ".wfn"))
        files.push_back(e.path().string());
    }
  std::sort(files.begin(), files.end());
  return files;
}

class BeckeSumTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BeckeSumTest, EqualsTheAnalyticSum) {
  const std::vector<std::string> files = real_files();
  ASSERT_GT(files.size(), sanitized ? 20u : 60u);
  JobDir job;
  std::vector<std::string> args = GetParam();
  args.insert(args.end(), {"--no-cube", "--partition", "becke", "-j", "4"});
  args.insert(args.end(), files.begin(), files.end());
  const RunResult r = job.run(smearcube, args);
  std::size_t checked = 0;
  double worst = 0.0;
  for (const std::string& line : lines_of(r.out)) {
    const std::string label = "   Becke sum - analytic (Mulliken) sum: ";
    if (line.rfind(label, 0) != 0) continue;
    ++checked;
    worst = std::max(worst, std::abs(std::stod(line.substr(label.size()))));
  }
  EXPECT_LE(worst, 1e-5);
  // Every file read through gives at least one such line.
  const std::vector<std::string> lines = lines_of(r.out);
  const auto read = static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("file          : ", 0) == 0; }));
  EXPECT_GE(checked, read);
  EXPECT_GT(read, sanitized ? 10u : 20u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Densities, BeckeSumTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--fod", "5000"},
                                           std::vector<std::string>{"--density", "odd"}),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "file_occupations" : info.index == 1 ? "fod" : "odd");
                         });

// A molecule longer than the atoms taken as near a point: the cells are those of every
// atom's factors at every point, as the partition made them before it screened atoms
// (the long tail of far atoms' factors moves populations by 1e-9 at 30 bohr).
TEST(BeckeCells, ScreeningKeepsThePopulationsOfEveryAtomsFactors) {
  if (sanitized) GTEST_SKIP() << "minutes under the sanitizers";
  const std::vector<double> expected = {
      4.250354260707835,  4.0854010633389315, 3.763785466775031,  3.834737603245958,  3.761877552407701,
      3.859679140406125,  3.8923353092086077, 4.0981014701508345, 3.905771862960963,  3.942501993062225,
      3.814577656182238,  4.159788602550512,  4.159618107171802,  4.054379537527715,  4.171870791588022,
      3.964657298152147,  4.336123496864736,  4.229572873034464,  0.9991439472585657, 0.8148050392874021,
      1.0338457611418577, 0.9483019994281118, 1.0489527684702815, 1.0163136892915792, 0.9461244020737524,
      0.8724972232036186, 1.0163951950629728, 1.0198452615300846, 0.9296599002766702, 1.0689779932553112};
  JobDir job;
  job.copy_in(test_data("generated/c18h12_strip.molden"), "strip.molden");
  for (const char* threads : {"1", "4"}) {
    const RunResult r =
        job.run(smearcube, {"--no-cube", "--partition", "becke", "-j", threads, "--json", "r.json", "strip.molden"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(job.read("r.json"));
    std::vector<double> becke;
    for (const auto& atom : report.at("populations").at(0).at("atoms"))
      becke.push_back(atom.at("becke").get<double>());
    ASSERT_EQ(becke.size(), expected.size()) << r.out;
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(becke[k], expected[k], 1e-10) << "atom " << k + 1;
  }
}

// ---------------------------------------------------------------------------------
// The temperature scan.

// N_FOD per spin and in all at each temperature of the scan, as a run at that one
// temperature prints it; no cube. A closed shell, a doublet in two sets and one in one.
class FodScanTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FodScanTest, RowsAreTheSingleTemperatures) {
  JobDir job;
  job.copy_in(test_data(GetParam()), "in.molden");
  const RunResult scan = job.run(smearcube, {"--fod", "1000:9000:4000", "in.molden"});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_FALSE(job.exists("fod.cube"));
  EXPECT_EQ(scan.out.find("grid"), std::string::npos) << scan.out;
  const std::vector<std::string> lines = lines_of(scan.out);
  const auto head = std::find(lines.begin(), lines.end(), "N_FOD by temperature:");
  ASSERT_NE(head, lines.end()) << scan.out;
  ASSERT_GE(lines.end() - head, 5);
  EXPECT_EQ(*(head + 1), "          T (K)        alpha         beta        total");
  for (int k = 0; k < 3; ++k) {
    const double t = 1000.0 + 4000.0 * k;
    std::istringstream row(*(head + 2 + k));
    double temperature = 0, alpha = 0, beta = 0, total = 0;
    row >> temperature >> alpha >> beta >> total;
    EXPECT_EQ(temperature, t);
    const RunResult one = job.run(smearcube, {"--fod", std::to_string(t), "--no-cube", "in.molden"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string line = one.out.substr(one.out.find("N_FOD         : alpha "));
    EXPECT_EQ(number_after(line, "N_FOD         : alpha "), alpha) << one.out;
    EXPECT_EQ(number_after(line, ", beta "), beta) << one.out;
    EXPECT_EQ(number_after(line, ", total "), total) << one.out;
  }
  EXPECT_NE(*(head + 4), "");
}

INSTANTIATE_TEST_SUITE_P(Files, FodScanTest,
                         ::testing::Values("molden/benzene.molden", "molden/ch3.molden",
                                           "molden/producers/nwchem/oh_rohf.molden"),
                         [](const auto& info) { return smeartest::test_name(info.param); });

// A scan of one temperature is that temperature's run, with its table.
TEST(FodScan, OfOneTemperatureWritesTheCube) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "in.molden");
  const RunResult r = job.run(smearcube, {"--fod", "5000:5000:1", "--spacing", "0.5", "in.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(job.exists("fod.cube"));
  EXPECT_NE(r.out.find("N_FOD by temperature:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("temperature   : 5000.0 K"), std::string::npos) << r.out;
}

// A file without orbital energies, its occupations in their slot (Psi4's natural
// orbitals), has no N_FOD; nor a temperature at which no Fermi level can be placed.
TEST(FodScan, Refusals) {
  JobDir job;
  job.copy_in(test_data("natural/psi4/h2_3.00_uhf_no.molden"), "no.molden");
  for (const char* fod : {"1000:2000:500", "5000"}) {
    const RunResult r = job.run(smearcube, {"--fod", fod, "no.molden"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "no.molden: the file's orbital energies are its occupations (natural orbitals): N_FOD needs orbital "
              "energies\n");
  }
  job.copy_in(test_data("molden/producers/cp2k/oh_roks.molden"), "roks.molden");
  const RunResult r = job.run(smearcube, {"--fod", "1000:2000:500", "roks.molden"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("roks.molden: no FOD at 1000.0 K: ", 0), 0u) << r.err;
}

}  // namespace

namespace {

// The natural orbitals of the density an fchk file stores (the UHF doublet of CH3) are
// those of its alpha and beta orbitals: the same indices.
TEST(StoredDensity, HasTheOrbitalsNaturalOrbitals) {
  JobDir job;
  job.copy_in(test_data("formats/fchk/gaussian_ch3_hf_sto3g.fchk"), "ch3.fchk");
  const RunResult orbitals = job.run(smearcube, {"--no-cube", "ch3.fchk"});
  const RunResult stored = job.run(smearcube, {"--no-cube", "--density", "file:SCF", "ch3.fchk"});
  ASSERT_EQ(orbitals.status, 0) << orbitals.err;
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_NE(orbitals.out.find("natural orbitals of the unrestricted density (9 electrons)"), std::string::npos)
      << orbitals.out;
  EXPECT_NE(stored.out.find("natural orbitals of the file (9 electrons)"), std::string::npos) << stored.out;
  for (const char* index : {"   N_D ", "   n_U ", "   n_U,nl "})
    EXPECT_NEAR(number_after(stored.out, index), number_after(orbitals.out, index), 2e-6) << index;
  // A doublet: no diradical character from either.
  for (const RunResult* r : {&orbitals, &stored}) EXPECT_NE(r->out.find("   y0 -   y1 -\n"), std::string::npos) << r->out;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Fragments in the text, the JSON report and the page: the sums of their atoms' values as
// printed, to the bit, for every density and partition.

TEST(Fragments, InTheTextJsonAndPage) {
  JobDir job;
  job.copy_in(test_data("natural/psi4/p_benzyne_uhf.molden"), "pb.molden");
  job.write("parts", "ring: C\n# the hydrogens\nH-caps: 7-10\n");
  const RunResult r = job.run(smearcube, {"--no-cube", "--partition", "becke", "--fragments", "parts", "--json",
                                          "r.json", "--html", "p.html", "pb.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("fragments     : ring = atoms 1-6; H-caps = atoms 7-10\n"
                       "populations of the fragments:\n"
                       "   fragment     density          Mulliken     Loewdin       Becke\n"
                       "   ring         total"),
            std::string::npos)
      << r.out;
  const nlohmann::json j = nlohmann::json::parse(job.read("r.json"));
  ASSERT_EQ(j["fragments"].size(), 2u);
  for (const auto& f : j["fragments"]) {
    EXPECT_TRUE(f["mbis"].is_null());
    for (const auto& p : j["populations"]) {
      const std::string density = p["density"];
      double mulliken = 0, becke = 0, p_shell = 0;
      for (const auto& a : f["atoms"]) {
        const auto& atom = p["atoms"][a.get<std::size_t>() - 1];
        mulliken += atom["mulliken"].get<double>();
        becke += atom["becke"].get<double>();
        p_shell += atom.at("mulliken_by_l").at(1).get<double>();
      }
      EXPECT_EQ(f["mulliken"][density].get<double>(), mulliken) << f["name"] << " " << density;
      EXPECT_EQ(f["becke"][density].get<double>(), becke);
      EXPECT_EQ(f.at("mulliken_by_l").at(density).at(1).get<double>(), p_shell);
    }
  }
  EXPECT_EQ(j["fragments"][1]["atoms"], nlohmann::json::parse("[7, 8, 9, 10]"));
  const std::string page = job.read("p.html");
  EXPECT_NE(page.find("<table id=\"fragments\">"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"l\">H-caps</td><td class=\"l\">7-10</td><td class=\"l\">beta</td>"),
            std::string::npos);
}
