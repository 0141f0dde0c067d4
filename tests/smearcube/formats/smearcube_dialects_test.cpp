// The producer dialects of molden files, found and repaired by orthonormality, on real
// files from each program.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/basis.h"
#include "formats/molden/dialects.h"
#include "job_dir.h"
#include "formats/molden/molden_reader.h"
#include "analysis/populations.h"

using namespace smear::cube;

namespace {

std::string fixture(const std::string& name) { return smeartest::test_data("molden/" + name); }

// Builds the basis and its overlap afresh from the model as it stands now, so calling this after a
// repair checks the corrected model itself and not the figure the repair reports. The worse of the
// two spins counts.
double orthonormality(const Wavefunction& m) {
  const Matrix s = Basis(m).overlap();
  return std::max(orthonormality_error(m, s, Spin::alpha), orthonormality_error(m, s, Spin::beta));
}

// Electron counts, not charges, indexed in the order of the model's atoms.
struct AtomPopulations {
  std::vector<double> mulliken, loewdin;
};

// Sums the populations of single basis functions onto the atom that carries their shell. The
// density covers both spins, and the symmetric root of the overlap is what the Loewdin figures
// need. The model must already be repaired, because density and overlap are both taken from it as
// it stands.
AtomPopulations atom_populations(const Wavefunction& m) {
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const FunctionPopulations p = populations(density_matrix(m, Channel::both), s, symmetric_root(s));
  // Both vectors start at zero, one entry per atom, so the loop can add to them and an atom
  // without shells keeps 0.
  AtomPopulations a{std::vector<double>(m.atoms.size()), std::vector<double>(m.atoms.size())};
  // A shell owns the half-open range from its first function up to first plus size, so a shell of
  // 3 functions starting at 5 adds functions 5, 6 and 7 to its atom.
  for (std::size_t sh = 0; sh < basis.shell_count(); ++sh)
    for (std::size_t f = basis.shell_first(sh); f < basis.shell_first(sh) + basis.shell_size(sh); ++f) {
      a.mulliken[basis.shell_atom(sh)] += p.mulliken[f];
      a.loewdin[basis.shell_atom(sh)] += p.loewdin[f];
    }
  return a;
}

// ---------------------------------------------------------------------------------
// Every real file is read under its producer's dialect and is orthonormal after it.

struct FileCase {
  const char* file;
  const char* dialect;
  // Compared to within 1 percent of itself: 5.66 accepts about 5.603 to 5.717. For the 1.11e-16
  // rows the margin is 1.11e-18, so a figure of 0 or of 2.22e-16 fails.
  double as_written;  // max |C^T S C - 1| under the textbook conventions, as measured
  double after;       // a bound on it once repaired, within the digits the file prints
};
// googletest finds this overload through the argument's namespace and prints the file in its
// messages instead of the raw bytes of the struct, so it has to stay in the same namespace as the
// type.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

class SmearcubeDialectFileTest : public ::testing::TestWithParam<FileCase> {};

// The repair works in place: it returns its findings in r and leaves m corrected. The checks
// therefore cover both the report and, at the end, the model, whose orthonormality is worked out
// again without the repair's own figure.
TEST_P(SmearcubeDialectFileTest, IsRepairedByItsProducersDialect) {
  const FileCase& c = GetParam();
  Wavefunction m = read_molden(fixture(c.file)).model;
  const DialectRepair r = repair_dialect(m);
  // Stops the test here on a null pointer, since the next lines read the name through it.
  ASSERT_NE(r.dialect, nullptr);
  EXPECT_STREQ(r.dialect->name, c.dialect);
  // The textbook dialect is the one reading that changes nothing, so corrected() has to be false
  // for those rows and true for the others.
  EXPECT_EQ(r.corrected(), std::string(c.dialect) != "textbook");
  EXPECT_NEAR(r.residual_as_written, c.as_written, 0.01 * c.as_written);
  EXPECT_LE(r.residual, c.after);
  EXPECT_TRUE(r.orthonormal());
  // An empty list must end the test, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(r.tried.empty());
  // The search begins with the file as written and ends at the dialect it accepts, so the last
  // entry is the chosen one. For a textbook file the first and last entry carry the same name.
  EXPECT_EQ(r.tried.front().name, "textbook");
  EXPECT_EQ(r.tried.back().name, c.dialect);
  // The file as corrected follows the textbook conventions: the basis it now describes
  // gives the orbitals the orthonormality the repair found.
  EXPECT_NEAR(orthonormality(m), r.residual, 1e-9);
}

// In the textbook rows the bound has to lie above the figure as written, since nothing is
// corrected: 3.70e-8 under 1e-7 for Molpro. The largest textbook figure here is 3.46e-5 and the
// smallest of a file needing repair is 0.264, a wide gap between the two kinds. The last argument
// turns the path into a test name, which has to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Producers, SmearcubeDialectFileTest,
    ::testing::Values(FileCase{"peers/nh3_orca.molden", "orca", 5.66, 1e-8},
                      FileCase{"peers/nh3_psi4.molden", "bare-primitives", 5.66, 1e-8},
                      FileCase{"peers/nh3_psi4_1.0.molden", "textbook", 1.72e-12, 1e-11},
                      FileCase{"peers/h2o_psi4_1.3.2_6-31G_d_cart.molden", "psi4-1.3", 2.00, 1e-12},
                      FileCase{"peers/nh3_turbomole.molden", "turbomole", 0.495, 1e-9},
                      FileCase{"peers/nh3_molpro2012.molden", "textbook", 3.70e-8, 1e-7},
                      FileCase{"peers/nh3_molden_pure.molden", "textbook", 3.46e-5, 1e-4},
                      FileCase{"peers/nh3_molden_cart.molden", "textbook", 1.88e-5, 1e-4},
                      FileCase{"peers/h_sonly_sph_cfour.molden", "textbook", 1.11e-16, 1e-15},
                      FileCase{"peers/h_ponly_cart_cfour.molden", "textbook", 1.11e-16, 1e-15},
                      FileCase{"peers/h_donly_cart_cfour.molden", "cfour", 0.667, 1e-9},
                      FileCase{"peers/h_donly_sph_cfour.molden", "cfour", 0.667, 1e-9},
                      FileCase{"peers/h_fonly_cart_cfour.molden", "cfour", 0.844, 1e-9},
                      FileCase{"peers/h_fonly_sph_cfour.molden", "cfour", 0.712, 1e-9},
                      FileCase{"peers/h_gonly_cart_cfour.molden", "cfour", 0.981, 1e-8},
                      FileCase{"peers/h_gonly_sph_cfour.molden", "cfour", 0.933, 1e-8},
                      FileCase{"xtb/benzene/xtb.molden", "bare-primitives", 1.58, 1e-9},
                      FileCase{"xtb/ch3/xtb.molden", "bare-primitives", 1.03, 1e-9},
                      FileCase{"producers/psi4/h2o_sph.molden", "textbook", 4.69e-13, 1e-12},
                      FileCase{"producers/psi4/h2o_cart.molden", "psi4-1.3", 2.24, 1e-12},
                      FileCase{"producers/psi4/h2o_tz_sph.molden", "textbook", 1.26e-12, 1e-11},
                      FileCase{"producers/psi4/h2o_tz_cart.molden", "psi4-1.3", 27.5, 1e-11},
                      FileCase{"producers/psi4/oh_uhf.molden", "textbook", 1.23e-13, 1e-12},
                      FileCase{"producers/openmolcas/h2o.scf.molden", "textbook", 1.57e-8, 1e-7},
                      FileCase{"producers/openmolcas/h2o.rasscf.molden", "textbook", 1.25e-8, 1e-7},
                      FileCase{"producers/openmolcas/oh_uhf.scf.molden", "textbook", 1.28e-8, 1e-7},
                      FileCase{"producers/nwchem/h2o_nwchem.molden", "bare-primitives", 3.23, 1e-9},
                      FileCase{"producers/nwchem/h2o_janpa.molden", "textbook", 8.71e-11, 1e-9},
                      FileCase{"producers/nwchem/oh_uhf.molden", "bare-primitives", 2.73, 1e-9},
                      FileCase{"producers/nwchem/oh_uhf_janpa.molden", "textbook", 6.62e-11, 1e-9},
                      FileCase{"producers/nwchem/oh_rohf.molden", "bare-primitives", 2.72, 1e-9},
                      FileCase{"producers/nwchem/o2_rohf.molden", "bare-primitives", 3.48, 1e-9},
                      FileCase{"producers/xtb/h2o/xtb.molden", "bare-primitives", 0.923, 1e-9},
                      FileCase{"producers/xtb/n2_1.8/xtb.molden", "bare-primitives", 0.264, 1e-9},
                      FileCase{"producers/xtb/oh/xtb.molden", "bare-primitives", 0.727, 1e-9},
                      FileCase{"producers/xtb/o2/xtb.molden", "bare-primitives", 0.982, 1e-9},
                      FileCase{"producers/xtb/so2/xtb.molden", "bare-primitives", 1.76, 1e-9},
                      FileCase{"producers/cp2k/h2o_nd14.molden", "textbook", 4.05e-7, 1e-6},
                      FileCase{"producers/cp2k/oh_uks.molden", "textbook", 2.48e-7, 1e-6},
                      FileCase{"producers/cp2k/oh_roks.molden", "textbook", 6.56e-8, 1e-6},
                      FileCase{"benzene.molden", "textbook", 1.46e-9, 1e-8},
                      FileCase{"h2o_cartesian.molden", "textbook", 2.84e-10, 1e-9}),
    [](const auto& info) { return smeartest::test_name(info.param.file); });

// ---------------------------------------------------------------------------------
// The NH3 files of one spherical calculation, six files of five programs in four dialects,
// give the same populations once each is read right. TURBOMOLE and Molpro write the
// spherical functions over Cartesian ones: Mulliken populations per atom do not see
// the difference, Loewdin populations do.

TEST(SmearcubeDialectPopulations, NH3FromFiveProgramsAgree) {
  const std::vector<const char*> spherical = {"peers/nh3_orca.molden", "peers/nh3_psi4.molden",
                                              "peers/nh3_psi4_1.0.molden", "peers/nh3_molden_pure.molden"};
  const std::vector<const char*> over_cartesian = {"peers/nh3_turbomole.molden", "peers/nh3_molpro2012.molden"};
  std::vector<AtomPopulations> pops;
  // The spherical group goes first, so its files take entries 0 to 3 of pops and the other group 4
  // and 5. The choice of the Loewdin reference below depends on this order.
  for (const auto* group : {&spherical, &over_cartesian})
    for (const char* f : *group) {
      Wavefunction m = read_molden(fixture(f)).model;
      // This call also corrects m, so it has to come before the populations are taken.
      ASSERT_TRUE(repair_dialect(m).orthonormal()) << f;
      pops.push_back(atom_populations(m));
    }
  const AtomPopulations& first = pops.front();
  ASSERT_EQ(first.mulliken.size(), 4u);
  for (std::size_t i = 0; i < pops.size(); ++i)
    for (std::size_t a = 0; a < 4; ++a) {
      // Mulliken figures are compared across both groups, always with the first file.
      EXPECT_NEAR(pops[i].mulliken[a], first.mulliken[a], 1e-3) << "file " << i << " atom " << a + 1;
      // Loewdin figures are compared within a group: file 2 with entry 0, file 5 with entry 4,
      // which is the first file over Cartesian functions.
      const AtomPopulations& same_functions = i < spherical.size() ? pops.front() : pops[spherical.size()];
      EXPECT_NEAR(pops[i].loewdin[a], same_functions.loewdin[a], 1e-3) << "file " << i << " atom " << a + 1;
    }
  // The three hydrogens sit differently in this geometry: the figures tell atoms apart.
  EXPECT_GT(std::abs(first.mulliken[1] - first.mulliken[3]), 0.1);
}

// One NWChem calculation written in its two dialects (molden_norm nwchem, the default,
// and janpa) gives the same populations once the default file is repaired: in total
// and per spin.
TEST(SmearcubeDialectPopulations, NWChemDialectsOfOneCalculationAgree) {
  // std::pair deduces const char* from the literals, so both pairs have one type despite the
  // different lengths of the names and can stand in one list.
  for (const auto& [name, janpa_name] : {std::pair{"h2o_nwchem", "h2o_janpa"}, std::pair{"oh_uhf", "oh_uhf_janpa"}}) {
    Wavefunction bare = read_molden(fixture(std::string("producers/nwchem/") + name + ".molden")).model;
    Wavefunction janpa = read_molden(fixture(std::string("producers/nwchem/") + janpa_name + ".molden")).model;
    // One file must need the repair and the other must not. Otherwise the agreement below would
    // compare two files of the same dialect and prove nothing about the correction.
    ASSERT_TRUE(repair_dialect(bare).corrected()) << name;
    ASSERT_FALSE(repair_dialect(janpa).corrected()) << name;
    // Taken after the repairs, which change what the basis describes. Overlap and root do not
    // depend on the spin channel, so one pair per model serves the three channels below.
    const Matrix sb = Basis(bare).overlap(), sj = Basis(janpa).overlap();
    const Matrix rb = symmetric_root(sb), rj = symmetric_root(sj);
    // The single spins are checked as well because errors of opposite sign in alpha and beta would
    // cancel in the total.
    for (Channel c : {Channel::both, Channel::alpha, Channel::beta}) {
      const FunctionPopulations pb = populations(density_matrix(bare, c), sb, rb);
      const FunctionPopulations pj = populations(density_matrix(janpa, c), sj, rj);
      // The functions are compared index by index, which needs equal counts and the same order of
      // functions in both files.
      ASSERT_EQ(pb.mulliken.size(), pj.mulliken.size());
      for (std::size_t f = 0; f < pb.mulliken.size(); ++f) {
        EXPECT_NEAR(pb.mulliken[f], pj.mulliken[f], 1e-6) << name << " function " << f + 1;
        EXPECT_NEAR(pb.loewdin[f], pj.loewdin[f], 1e-6) << name << " function " << f + 1;
      }
    }
  }
}

// After the repair, the Mulliken populations are the producing program's own (as it
// printed them, five decimals).
struct ReferenceCase {
  const char* file;
  // Electrons in the order of the file's atoms. They add up to the electron count within the
  // printed digits: 8.30322 + 2 * 0.84839 = 10.00000 for water, 8.18466 + 0.81534 = 9 for OH.
  std::vector<double> mulliken;  // per atom
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.file; }

class SmearcubeDialectReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SmearcubeDialectReferenceTest, RepairedFileGivesTheProgramsMullikenPopulations) {
  Wavefunction m = read_molden(fixture(GetParam().file)).model;
  // The rows are files that need a correction, so a file read as textbook ends the test here
  // instead of passing without having exercised the repair.
  ASSERT_TRUE(repair_dialect(m).corrected());
  const AtomPopulations p = atom_populations(m);
  ASSERT_EQ(p.mulliken.size(), GetParam().mulliken.size());
  // The tolerance of 1e-5 is one unit in the last of the five printed decimals.
  for (std::size_t a = 0; a < p.mulliken.size(); ++a)
    EXPECT_NEAR(p.mulliken[a], GetParam().mulliken[a], 1e-5) << "atom " << a + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SmearcubeDialectReferenceTest,
    ::testing::Values(ReferenceCase{"producers/psi4/h2o_cart.molden", {8.30322, 0.84839, 0.84839}},
                      ReferenceCase{"producers/psi4/h2o_tz_cart.molden", {8.43785, 0.78107, 0.78107}},
                      ReferenceCase{"producers/nwchem/h2o_nwchem.molden", {8.30605, 0.84697, 0.84697}},
                      ReferenceCase{"producers/nwchem/oh_uhf.molden", {8.18466, 0.81534}},
                      ReferenceCase{"producers/nwchem/oh_rohf.molden", {8.18641, 0.81359}},
                      ReferenceCase{"producers/nwchem/o2_rohf.molden", {8.00000, 8.00000}}),
    [](const auto& info) { return smeartest::test_name(info.param.file); });

// ---------------------------------------------------------------------------------
// Dialects that a renormalisation would confuse are told apart on the coefficients as
// written: each producer's file misses orthonormality by far under the other's.

struct CrossCase {
  const char* file;
  const char* dialect;
  // The residual under the wrong dialect must exceed this, which demands a clear miss and not
  // merely a failure of the strict limit.
  double at_least;
};
void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.file << " as " << c.dialect; }

class SmearcubeDialectCrossTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(SmearcubeDialectCrossTest, AnotherProducersDialectDoesNotFit) {
  Wavefunction m = read_molden(fixture(GetParam().file)).model;
  // Naming a dialect applies it without a search, even where it does not fit. The result then
  // reports forced and the poor residual instead of falling back to another reading.
  const DialectRepair r = repair_dialect(m, GetParam().dialect);
  EXPECT_TRUE(r.forced);
  EXPECT_STREQ(r.dialect->name, GetParam().dialect);
  EXPECT_GT(r.residual, GetParam().at_least);
  EXPECT_FALSE(r.orthonormal());
}

// Cases are named by index because a file can occur in more than one pair, as h_donly_cart_cfour
// does, and googletest needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SmearcubeDialectCrossTest,
    ::testing::Values(CrossCase{"peers/nh3_orca.molden", "bare-primitives", 0.3},
                      CrossCase{"peers/nh3_psi4.molden", "orca", 0.3},
                      CrossCase{"producers/nwchem/h2o_nwchem.molden", "orca", 0.3},
                      CrossCase{"peers/h2o_psi4_1.3.2_6-31G_d_cart.molden", "cfour", 0.5},
                      CrossCase{"peers/h_donly_cart_cfour.molden", "psi4-1.3", 0.5},
                      CrossCase{"peers/h_donly_cart_cfour.molden", "turbomole", 0.5},
                      CrossCase{"peers/nh3_turbomole.molden", "cfour", 0.3},
                      CrossCase{"peers/nh3_molpro2012.molden", "turbomole", 0.3}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------
// When no dialect brings the orbitals under the limit.

// The molecular orbital coefficients rounded to `decimals`, as a program that prints few
// digits writes them (CP2K at its default NDIGITS 3 prints six).
void round_coefficients(Wavefunction& m, int decimals) {
  // With 4 decimals the scale is 10000: 0.123456 becomes 1234.56, rounds to 1235 and returns as
  // 0.1235.
  const double scale = std::pow(10.0, decimals);
  for (Orbital& o : m.orbitals)
    for (double& c : o.coefficients) c = std::round(c * scale) / scale;
}

// Rounding pushes the residual past the strict limit but leaves it within what few printed digits
// explain. The textbook reading is then kept, though the other applicable dialects are tried
// first.
TEST(SmearcubeDialectLimits, FewPrintedDigitsKeepTheTextbookReading) {
  Wavefunction m = read_molden(fixture("peers/nh3_molpro2012.molden")).model;
  round_coefficients(m, 4);
  const DialectRepair r = repair_dialect(m);
  EXPECT_STREQ(r.dialect->name, "textbook");
  EXPECT_FALSE(r.corrected());
  EXPECT_FALSE(r.orthonormal());
  EXPECT_TRUE(r.digits_limited()) << r.residual;
  // Exact equality is meant: the model stays as written, so both fields hold the same figure.
  EXPECT_EQ(r.residual, r.residual_as_written);
  // Every dialect that applies to a Cartesian file was tried, in the table's order.
  std::vector<std::string> names;
  for (const DialectTry& t : r.tried) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"textbook", "bare-primitives", "turbomole", "cfour", "psi4-1.3"}));
}

// CP2K prints six decimals by default (NDIGITS 3): its orbitals are orthonormal only to
// about 2e-3, and no dialect explains that.
TEST(SmearcubeDialectLimits, CP2KAtItsDefaultDigitsStaysTextbook) {
  for (const char* f : {"producers/cp2k/h2o_default.molden", "producers/cp2k/oh_uks_default.molden"}) {
    Wavefunction m = read_molden(fixture(f)).model;
    const DialectRepair r = repair_dialect(m);
    EXPECT_STREQ(r.dialect->name, "textbook") << f;
    EXPECT_TRUE(r.digits_limited()) << f << ": " << r.residual;
    EXPECT_GT(r.residual, 1e-3) << f;
    // More than one try shows that the textbook reading was kept after a search and not accepted
    // at once.
    EXPECT_GT(r.tried.size(), 1u) << f;
  }
}

TEST(SmearcubeDialectLimits, FewPrintedDigitsKeepTheBestDialectWithinThem) {
  Wavefunction m = read_molden(fixture("peers/nh3_orca.molden")).model;
  // The rounding has to precede the repair, as it stands for digits lost when the file was
  // written.
  round_coefficients(m, 4);
  const DialectRepair r = repair_dialect(m);
  EXPECT_STREQ(r.dialect->name, "orca");
  EXPECT_TRUE(r.digits_limited()) << r.residual;
  // This is what separates the case from the rounded Molpro file: the textbook residual is too
  // large for lost digits to explain, so the dialect that comes within that limit is taken.
  EXPECT_GT(r.residual_as_written, printed_digits_limit);
  // The correction is applied to the model even though the residual is only within the limit for
  // printed digits.
  EXPECT_NEAR(orthonormality(m), r.residual, 1e-9);
}

TEST(SmearcubeDialectLimits, OrbitalsNoDialectExplainsStayAsWritten) {
  Wavefunction m = read_molden(fixture("peers/nh3_orca.molden")).model;
  // Scaling one orbital by 1.5 multiplies its norm by 2.25, so even under the right dialect its
  // diagonal element is off by 1.25. A dialect changes the reading of the basis and cannot undo an
  // error in a single orbital.
  for (double& c : m.orbitals[3].coefficients) c *= 1.5;
  // Copied before the repair, to show afterwards that the failed tries left no trace in the
  // coefficients.
  const std::vector<double> written = m.orbitals[0].coefficients;
  const DialectRepair r = repair_dialect(m);
  EXPECT_STREQ(r.dialect->name, "textbook");
  EXPECT_FALSE(r.orthonormal());
  EXPECT_FALSE(r.digits_limited());
  EXPECT_EQ(r.residual, r.residual_as_written);
  EXPECT_EQ(m.orbitals[0].coefficients, written);
  std::vector<std::string> names;
  for (const DialectTry& t : r.tried) names.push_back(t.name);
  // The list differs from that of the Cartesian file above: orca is tried here, while turbomole,
  // cfour and psi4-1.3 are not.
  EXPECT_EQ(names, (std::vector<std::string>{"textbook", "orca", "bare-primitives"}));
  for (const DialectTry& t : r.tried) EXPECT_GT(t.residual, printed_digits_limit) << t.name;
}

// The checks run over blocks of orbitals on several threads: the figures stay.
TEST(SmearcubeDialectThreads, ThreadCountChangesNoFigure) {
  Wavefunction one = read_molden(fixture("peers/nh3_orca.molden")).model;  // 50 orbitals: four blocks
  // Copied before either repair, since the repair changes its model in place and both runs need
  // the same input.
  Wavefunction seven = one;
  const DialectRepair a = repair_dialect(one, "", 1), b = repair_dialect(seven, "", 7);
  // Compares addresses: both results must point to the same entry of the dialect table.
  EXPECT_EQ(a.dialect, b.dialect);
  // The figure as written is large, so its tolerance is relative. The repaired one is close to
  // zero and gets an absolute tolerance on the next line.
  EXPECT_NEAR(a.residual_as_written, b.residual_as_written, 1e-12 * a.residual_as_written);
  EXPECT_NEAR(a.residual, b.residual, 1e-12);
  ASSERT_EQ(a.tried.size(), b.tried.size());
  // The corrected coefficients must match exactly, without the tolerance allowed to the residuals.
  EXPECT_EQ(one.orbitals[7].coefficients, seven.orbitals[7].coefficients);
}

TEST(SmearcubeDialectForced, TextbookReadsAsWrittenAndUnknownNamesAreRefused) {
  Wavefunction m = read_molden(fixture("peers/nh3_orca.molden")).model;
  const std::vector<double> written = m.orbitals[5].coefficients;
  // A forced textbook reading leaves the coefficients alone and reports the same 5.66 that the
  // table of files gives for this file as written.
  const DialectRepair r = repair_dialect(m, "textbook");
  EXPECT_TRUE(r.forced);
  EXPECT_FALSE(r.corrected());
  EXPECT_NEAR(r.residual, 5.66, 0.01);
  EXPECT_EQ(m.orbitals[5].coefficients, written);
  EXPECT_THROW(repair_dialect(m, "gaussian"), Error);
  // The lookup must return the table's own entry, not a copy. The loop variable has to be a
  // reference for this, as a copy would have another address.
  for (const Dialect& d : dialects()) EXPECT_EQ(find_dialect(d.name), &d);
}

}  // namespace
