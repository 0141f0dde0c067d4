// The FOD stage of smearcube against xtb, which computes the FOD itself: N_FOD at 5000 K
// from xtb's own orbital energies and occupations, closed and open shells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <fstream>
#include <sstream>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "analysis/fod_stage.h"
#include "analysis/occupation_shape.h"
#include "job_dir.h"
#include "formats/molden/molden_reader.h"

using namespace smear::cube;

namespace {

double xtb_n_fod(const std::string& folder) {
  std::ifstream in(smeartest::test_data("molden/producers/xtb/" + folder + "/fod"));
  double sum = 0.0;
  for (double v; in >> v;) sum += v;
  return sum;
}

struct XtbCase {
  const char* folder;
  std::optional<int32_t> unpaired;
  int32_t alpha, beta;
  bool split;
};

class XtbFodTest : public ::testing::TestWithParam<XtbCase> {};

TEST_P(XtbFodTest, GivesXtbsNFod) {
  const XtbCase& c = GetParam();
  Wavefunction m = read_molden(smeartest::test_data(std::string("molden/producers/xtb/") + c.folder + "/xtb.molden")).model;
  const std::size_t set = m.orbitals.size();
  const FodOutcome f = apply_fod(m, FodRequest{5000.0, "", c.unpaired}, false);
  ASSERT_TRUE(f.computed);
  EXPECT_EQ(f.electrons_alpha, c.alpha);
  EXPECT_EQ(f.electrons_beta, c.beta);
  EXPECT_EQ(f.split, c.split);
  EXPECT_EQ(m.orbitals.size(), c.split ? 2 * set : set);
  EXPECT_NEAR(f.n_fod, xtb_n_fod(c.folder), 1e-5);
  // The weights the later stages see add up to the same N_FOD.
  double sum = 0.0;
  for (const Orbital& o : m.orbitals) sum += o.occupation;
  EXPECT_NEAR(sum, f.n_fod, 1e-12);
  EXPECT_NEAR(f.n_fod_alpha + f.n_fod_beta, f.n_fod, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Xtb, XtbFodTest,
                         ::testing::Values(XtbCase{"h2o", std::nullopt, 4, 4, false},
                                           XtbCase{"n2_1.8", std::nullopt, 5, 5, false},
                                           XtbCase{"so2", std::nullopt, 9, 9, false},
                                           XtbCase{"oh", std::nullopt, 4, 3, true},
                                           XtbCase{"o2", std::nullopt, 7, 5, true}),
                         [](const auto& info) { return smeartest::test_name(info.param.folder); });

// The singly occupied orbitals give a restricted file's spin, with a note; --unpaired
// overrides them.
TEST(FodStage, TripletTakenFromOccupations) {
  Wavefunction m = read_molden(smeartest::test_data("molden/producers/xtb/o2/xtb.molden")).model;
  Wavefunction singlet = m;
  const FodOutcome f = apply_fod(m, FodRequest{5000.0, "", std::nullopt}, false);
  EXPECT_EQ(f.unpaired, 2);
  ASSERT_FALSE(f.notes.empty());
  EXPECT_EQ(f.notes.front(), "2 singly occupied orbitals: taken as a triplet (--unpaired 0 for a singlet)");
  const FodOutcome closed = apply_fod(singlet, FodRequest{5000.0, "", 0}, false);
  EXPECT_EQ(closed.unpaired, 0);
  EXPECT_TRUE(closed.notes.empty());
}

TEST(FodStage, FunctionalGivesSmearprepsTemperature) {
  Wavefunction m = read_molden(smeartest::test_data("molden/producers/xtb/n2_1.8/xtb.molden")).model;
  const FodOutcome f = apply_fod(m, FodRequest{std::nullopt, "PBE0", std::nullopt}, false);
  EXPECT_EQ(f.temperature, 10000.0);
  Wavefunction again = read_molden(smeartest::test_data("molden/producers/xtb/n2_1.8/xtb.molden")).model;
  EXPECT_THROW(apply_fod(again, FodRequest{std::nullopt, "pbe00", std::nullopt}, false), Error);
}

// Programs that write no orbital energies (CP2K's ROKS, RASSCF's active orbitals) leave
// nothing to place a Fermi level by.
TEST(FodStage, PlaceholderEnergiesAreRefused) {
  for (const char* file : {"cp2k/oh_roks.molden", "openmolcas/h2o.rasscf.molden"}) {
    Wavefunction m = read_molden(smeartest::test_data(std::string("molden/producers/") + file)).model;
    try {
      apply_fod(m, FodRequest{5000.0, "", std::nullopt}, false);
      ADD_FAILURE() << file << " was not refused";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("no FOD at this temperature"), std::string::npos) << e.what();
    }
  }
}

// Without a temperature the occupations stay; a restricted open shell is split for a
// per-spin density only, a singly occupied orbital counting as alpha.
TEST(FodStage, RestrictedOpenShellSplitForSpinDensity) {
  Wavefunction m = read_molden(smeartest::test_data("molden/producers/nwchem/oh_rohf.molden")).model;
  Wavefunction kept = m;
  EXPECT_FALSE(apply_fod(kept, FodRequest{}, false).split);
  EXPECT_EQ(kept.orbitals.size(), m.orbitals.size());
  const FodOutcome f = apply_fod(m, FodRequest{}, true);
  ASSERT_TRUE(f.split);
  EXPECT_EQ(f.electrons_alpha, 5);
  EXPECT_EQ(f.electrons_beta, 4);
  double alpha = 0.0, beta = 0.0;
  for (const Orbital& o : m.orbitals) (o.spin == Spin::alpha ? alpha : beta) += o.occupation;
  EXPECT_NEAR(alpha, 5.0, 1e-9);
  EXPECT_NEAR(beta, 4.0, 1e-9);
}

// The whole run as a user types it, on xtb's files: N_FOD and the Loewdin FOD of each
// atom as xtb computed them (its `fod` file), once the file's bare primitives are
// repaired (and, for SO2, its Cartesian d shell read as the spherical one xtb computes with).
struct XtbRun {
  const char* folder;  // under tests/data/molden/
  std::vector<std::string> args;
};

class XtbRunTest : public ::testing::TestWithParam<XtbRun> {};

TEST_P(XtbRunTest, GivesXtbsLoewdinFodPerAtom) {
  const XtbRun& c = GetParam();
  const std::string dir = smeartest::test_data(std::string("molden/") + c.folder);
  std::vector<std::string> args = c.args;
  for (const char* a : {"--fod", "5000", "--no-cube"}) args.push_back(a);
  args.push_back(dir + "/xtb.molden");
  smeartest::JobDir job;
  const smeartest::RunResult r = job.run(SMEARCUBE_PATH, args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> expected;
  {
    std::ifstream in(dir + "/fod");
    for (double v; in >> v;) expected.push_back(v);
  }
  const std::size_t table = r.out.find("populations of the total density:\n");
  ASSERT_NE(table, std::string::npos) << r.out;
  std::istringstream rows(r.out.substr(r.out.find('\n', r.out.find('\n', table) + 1) + 1));
  double total = 0.0;
  for (std::size_t a = 0; a < expected.size(); ++a) {
    std::string symbol;
    std::size_t index = 0;
    double mulliken = 0.0, loewdin = 0.0;
    rows >> symbol >> index >> mulliken >> loewdin;
    rows.ignore(1 << 20, '\n');
    EXPECT_EQ(index, a + 1);
    EXPECT_NEAR(loewdin, expected[a], 1e-4) << c.folder << " atom " << a + 1;
    total += expected[a];
  }
  const std::size_t n_fod = r.out.find("N_FOD         : ");
  ASSERT_NE(n_fod, std::string::npos);
  const std::size_t at = r.out.find("total ", n_fod) + 6;
  EXPECT_NEAR(std::stod(r.out.substr(at, 12)), total, 1e-5) << r.out.substr(n_fod, 80);
}

INSTANTIATE_TEST_SUITE_P(Xtb, XtbRunTest,
                         ::testing::Values(XtbRun{"xtb/benzene", {}}, XtbRun{"xtb/ch3", {}},
                                           XtbRun{"producers/xtb/h2o", {}}, XtbRun{"producers/xtb/n2_1.8", {}},
                                           XtbRun{"producers/xtb/oh", {}}, XtbRun{"producers/xtb/so2", {}},
                                           XtbRun{"producers/xtb/o2", {"--unpaired", "2"}}),
                         [](const auto& info) { return smeartest::test_name(info.param.folder); });

// One NWChem calculation written in both of its molden dialects gives one FOD once the
// default's bare primitives are repaired: N_FOD and every population, to the printed digits.
TEST(FodRun, NwchemDialectsGiveOneFod) {
  for (const char* name : {"h2o", "oh_uhf"}) {
    auto run = [&](const std::string& file) {
      smeartest::JobDir job;
      const smeartest::RunResult r = job.run(
          SMEARCUBE_PATH, {"--fod", "20000", "--no-cube", smeartest::test_data("molden/producers/nwchem/" + file)});
      EXPECT_EQ(r.status, 0) << r.err;
      const std::size_t from = r.out.find("N_FOD"), to = r.out.find("time          :");
      std::string text = r.out.substr(from, to - from);
      // The residuals differ in digits the two dialects print differently.
      for (const char* line : {"convention    :", "orthonormality:"}) {
        const std::size_t at = text.find(line);
        if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
      }
      return text;
    };
    const std::string base = name == std::string("h2o") ? "h2o_nwchem" : name;
    EXPECT_EQ(run(base + ".molden"), run(std::string(name) + "_janpa.molden")) << name;
  }
}

// smearix and smearcube --fod share the solver: on a file as the converter writes it,
// the weights smearcube computes are the ones smearix writes back (to the six decimals
// it writes; smearix reads the energies to fewer digits than the file holds).
class SameWeightsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SameWeightsTest, AsSmearixWritesThem) {
  const std::string source = smeartest::test_data(GetParam());
  smeartest::JobDir job;
  job.copy_in(source, "orbitals.molden");
  job.write("control", smeartest::control_with_temperature("5000.0"));
  const smeartest::RunResult run = job.run(smeartest::smearix_path());
  ASSERT_EQ(run.status, 0) << run.err;
  const Wavefunction rewritten = read_molden(job.path("molden.input")).model;

  Wavefunction m = read_molden(source).model;
  const FodOutcome f = apply_fod(m, FodRequest{5000.0, "", std::nullopt}, false);
  const std::size_t n = rewritten.orbitals.size();
  ASSERT_EQ(m.orbitals.size(), f.split ? 2 * n : n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = m.orbitals[i].occupation + (f.split ? m.orbitals[i + n].occupation : 0.0);
    EXPECT_NEAR(w, rewritten.orbitals[i].occupation, 5.1e-7) << GetParam() << " orbital " << i + 1;
  }
  char fosum[32];
  std::snprintf(fosum, sizeof fosum, "%11.4f", f.n_fod);
  EXPECT_NE(run.out.find(std::string(" FOsum       :") + fosum), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Files, SameWeightsTest,
                         ::testing::Values("jobs/open.molden", "molden/h2_2p00.molden",
                                           "molden/ch3.molden", "molden/xtb/ch3/xtb.molden",
                                           "molden/producers/xtb/n2_1.8/xtb.molden"));

}  // namespace

namespace {

// ---------------------------------------------------------------------------------
// What occupations say by their shape: spin, room for an electron, natural orbitals.

struct ShapeCase {
  const char* name;
  // Per orbital: spin ('a' or 'b'), energy, occupation.
  std::vector<std::tuple<char, double, double>> orbitals;
  std::optional<int32_t> singly_occupied;  // of a restricted set
  bool no_room;
  bool natural;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class OccupationShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(OccupationShapeTest, Reads) {
  const ShapeCase& c = GetParam();
  Wavefunction m;
  std::vector<double> occupations;
  for (const auto& [spin, energy, occupation] : c.orbitals) {
    m.orbitals.push_back(Orbital{"", energy, spin == 'a' ? Spin::alpha : Spin::beta, occupation, {}, 0});
    occupations.push_back(occupation);
  }
  if (!m.has_beta()) EXPECT_EQ(singly_occupied_count(occupations), c.singly_occupied);
  EXPECT_EQ(no_room_for_electrons(m, std::nullopt), c.no_room);
  EXPECT_EQ(natural_occupations(m), c.natural);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OccupationShapeTest,
    ::testing::Values(
        ShapeCase{"triplet_in_one_set", {{'a', -1, 2}, {'a', -0.5, 1.0018}, {'a', -0.5, 1.0018}, {'a', 0.2, 0}}, 2, false, false},
        ShapeCase{"smeared_near_one", {{'a', -1, 2}, {'a', -0.3, 1.2}, {'a', -0.29, 0.8}, {'a', 0.2, 0}}, std::nullopt, false, false},
        // Stretched H2: two orbitals, 1.18 and 0.82; room for the second electron pair.
        ShapeCase{"two_orbitals_room", {{'a', -0.40, 1.18}, {'a', -0.39, 0.82}}, std::nullopt, false, false},
        ShapeCase{"all_doubly_occupied", {{'a', -1, 2}, {'a', -0.5, 2}}, 0, true, false},
        // 6 electrons as a triplet: 4 alpha on 4 orbitals, none to spare.
        ShapeCase{"triplet_without_virtuals", {{'a', -1, 2}, {'a', -0.8, 2}, {'a', -0.5, 1}, {'a', -0.5, 1}}, 2, true, false},
        ShapeCase{"unrestricted_all_occupied", {{'a', -1, 1}, {'a', -0.5, 1}, {'b', -1, 1}}, std::nullopt, true, false},
        ShapeCase{"unrestricted_room", {{'a', -1, 1}, {'a', 0.5, 0}, {'b', -1, 1}, {'b', 0.4, 0}}, std::nullopt, false, false},
        // Natural orbitals: the more occupied one higher, or degenerate ones unequal.
        ShapeCase{"occupation_rises", {{'a', -0.20, 0.85}, {'a', -0.15, 1.15}, {'a', 0.5, 0}}, std::nullopt, false, true},
        ShapeCase{"degenerate_unequal", {{'a', -0.3, 1.2}, {'a', -0.3, 0.8}, {'a', 0.5, 0}}, std::nullopt, false, true},
        ShapeCase{"degenerate_equal", {{'a', -1, 2}, {'a', -0.3, 1.0}, {'a', -0.3 + 1e-7, 1.0}, {'a', 0.5, 0}}, 2, false, false},
        // Each spin its own distribution: beta's below alpha's is no rise.
        ShapeCase{"per_spin", {{'a', -0.5, 0.9}, {'a', 0.1, 0.1}, {'b', -0.6, 0.3}, {'b', 0.0, 0.2}}, std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
