/*
 * Checks how orbital energies and occupations become electron counts, a Fermi level and FOD
 * weights. Tables of small hand-written cases go through electron_counts, placeholder_energies and
 * fod_weights, including the exact text of each refusal. Real molden files are then taken through
 * read_molden into the library, and the result is compared bit for bit with the run state of an
 * in-process smearix run, or within rounding with the populations xtb wrote. The smearix runs
 * change the working directory and PATH of the whole process, so smearix_run saves both before the
 * run and puts them back before it returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "fod_weights.h"
#include "fp_mode_guard.h"
#include "fpmode.h"
#include "job_dir.h"
#include "run_state.h"
#include "stdout_capture.h"

using smear::fermi::ElectronCounts;
using smear::fermi::Fod;
using smear::fermi::OrbitalSets;

namespace {

// Energies and occupations of both spins; no beta orbitals means one restricted set.
struct Orbitals {
  std::vector<double> alpha_energies, alpha_occupations, beta_energies, beta_occupations;
  // The braces fill the sets by position: alpha before beta, and energies before occupations
  // within a spin. All four vectors have the same type, so a swapped pair would still compile and
  // feed occupations in as energies.
  OrbitalSets sets() const {
    return {{alpha_energies, alpha_occupations}, {beta_energies, beta_occupations}};
  }
};

// Occupations only: the counts do not look at energies.
Orbitals occupations(std::vector<double> alpha, std::vector<double> beta = {}) {
  // Sizes the energy vectors from the parameters before moving the parameters away. With the moves
  // first, alpha.size() would be that of a moved-from vector and the energies would no longer
  // match the occupations in length.
  Orbitals o;
  o.alpha_energies.assign(alpha.size(), -1.0);
  // An omitted beta list leaves both beta vectors empty, which is the mark of a restricted set. A
  // list of zeros such as {0, 0} is different: it gives an unrestricted file without beta
  // electrons.
  o.beta_energies.assign(beta.size(), -1.0);
  o.alpha_occupations = std::move(alpha);
  o.beta_occupations = std::move(beta);
  return o;
}

// One input and the counts expected from it. An empty `unpaired` means the caller gives no number
// of unpaired electrons and the count has to come from the occupations; `u` is the number that
// must come out, and `singly` the number of orbitals reported as singly occupied.
struct CountCase {
  const char* name;
  Orbitals orbitals;
  std::optional<int32_t> unpaired;
  int32_t alpha, beta, u, singly;
  bool doubtful;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure messages in place of a dump of the object's bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ElectronCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ElectronCountTest, SplitsTheFilesElectronsIntoSpins) {
  const CountCase& c = GetParam();
  std::string why;
  const std::optional<ElectronCounts> counts = smear::fermi::electron_counts(c.orbitals.sets(), c.unpaired, why);
  // The fatal form is needed: the lines below dereference the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(counts) << why;
  EXPECT_EQ(counts->alpha, c.alpha);
  EXPECT_EQ(counts->beta, c.beta);
  EXPECT_EQ(counts->unpaired, c.u);
  EXPECT_EQ(counts->singly_occupied, c.singly);
  EXPECT_EQ(counts->unpaired_doubtful(), c.doubtful);
  EXPECT_EQ(counts->restricted, c.orbitals.beta_energies.empty());
}

// In one restricted set the total is rounded and split as (n + u) / 2 and (n - u) / 2. The smeared
// doublet adds up to 1.99998 + 1.99204 + 1.99204 + 1.01594 = 7, which is odd, so u = 1 and the
// spins get 4 and 3. The triplet holds 6 electrons with u given as 2, so 4 and 2; without the
// given count it becomes 3 and 3. Unrestricted files are added up per spin, and their orbitals of
// occupation 1 are not reported as singly occupied.
INSTANTIATE_TEST_SUITE_P(
    Files, ElectronCountTest,
    ::testing::Values(
        CountCase{"closed_shell", occupations({2, 2, 2, 0, 0, 0}), {}, 3, 3, 0, 0, false},
        // Smeared occupations that add up to a little under the count.
        CountCase{"closed_shell_smeared", occupations({1.9999, 1.98, 0.0199, 0.0001}), {}, 2, 2, 0, 0, false},
        CountCase{"open_restricted_doublet", occupations({2, 2, 1, 0, 0}), {}, 3, 2, 1, 1, false},
        // xtb writes its radicals this way: the singly occupied orbital a little above 1.
        CountCase{"open_restricted_smeared", occupations({1.99998, 1.99204, 1.99204, 1.01594}), {}, 4, 3, 1, 1, false},
        CountCase{"open_restricted_triplet", occupations({2, 2, 1, 1, 0}), 2, 4, 2, 2, 2, false},
        // The same file without the count: an even count reads as a closed shell, and
        // the two singly occupied orbitals say that is doubtful.
        CountCase{"triplet_without_count", occupations({2, 2, 1, 1, 0}), {}, 3, 3, 0, 2, true},
        CountCase{"one_electron_restricted", occupations({1, 0, 0}), {}, 1, 0, 1, 1, false},
        CountCase{"no_electrons", occupations({0, 0}), {}, 0, 0, 0, 0, false},
        CountCase{"unrestricted", occupations({1, 1, 1, 0}, {1, 1, 0, 0}), {}, 3, 2, 1, 0, false},
        CountCase{"unrestricted_count_agrees", occupations({1, 1, 1, 0}, {1, 1, 0, 0}), 1, 3, 2, 1, 0, false},
        CountCase{"unrestricted_no_beta_electron", occupations({1, 0}, {0, 0}), {}, 1, 0, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An input that must yield no counts, with the complete message expected in `why`.
struct RefusedCount {
  const char* name;
  Orbitals orbitals;
  std::optional<int32_t> unpaired;
  const char* why;
};

void PrintTo(const RefusedCount& c, std::ostream* os) { *os << c.name; }

class RefusedCountTest : public ::testing::TestWithParam<RefusedCount> {};

TEST_P(RefusedCountTest, SaysWhy) {
  const RefusedCount& c = GetParam();
  std::string why;
  // The result has to be empty and the message has to match word for word, so a change of wording
  // in the library needs the same change in the table.
  EXPECT_FALSE(smear::fermi::electron_counts(c.orbitals.sets(), c.unpaired, why));
  EXPECT_EQ(why, c.why);
}

// Taking the unpaired electrons away must leave an even number that is not negative: 6 - 1 = 5 is
// odd, and 2 - 4 is below zero. For unrestricted orbitals the difference of the spins decides,
// here 3 - 1 = 2 against a given 0. The sum -2.0 + 0.5 = -1.5 shows that a negative total is
// refused before any splitting.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedCountTest,
    ::testing::Values(
        RefusedCount{"odd_rest", occupations({2, 2, 2, 0}), 1,
                     "1 unpaired electron cannot go with 6 electrons in one set of orbitals: the rest must pair up"},
        RefusedCount{"more_unpaired_than_electrons", occupations({1, 1, 0}), 4,
                     "4 unpaired electrons cannot go with 2 electrons in one set of orbitals: the rest must pair up"},
        RefusedCount{"negative_unpaired", occupations({2, 0}), -2,
                     "-2 unpaired electrons cannot go with 2 electrons in one set of orbitals: the rest must pair up"},
        RefusedCount{"unrestricted_disagrees", occupations({1, 1, 1}, {1, 0, 0}), 0,
                     "the unrestricted orbitals hold 3 alpha electrons and 1 beta, so 2 unpaired electrons, not 0"},
        RefusedCount{"negative_occupations", occupations({-2.0, 0.5}), {},
                     "the alpha occupations do not add up to an electron count (negative, not a number or too large)"},
        RefusedCount{"beta_not_a_number", occupations({1.0}, {NAN}), {},
                     "the beta occupations do not add up to an electron count (negative, not a number or too large)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Placeholder {
  const char* name;
  Orbitals orbitals;
  std::string why;  // empty: the energies are real
};

void PrintTo(const Placeholder& c, std::ostream* os) { *os << c.name; }

class PlaceholderTest : public ::testing::TestWithParam<Placeholder> {};

// Asks the same question twice: placeholder_energies on its own, then fod_weights, which must
// refuse exactly the inputs that the first call objects to and pass on the same reason.
TEST_P(PlaceholderTest, TellsPlaceholderEnergiesFromRealOnes) {
  const Placeholder& c = GetParam();
  const std::optional<std::string> why = smear::fermi::placeholder_energies(c.orbitals.sets());
  // No objection comes back as an empty optional, which value_or turns into the empty string that
  // marks real energies in the table.
  EXPECT_EQ(why.value_or(""), c.why);
  std::string fod_why;
  const std::optional<Fod> fod = smear::fermi::fod_weights(c.orbitals.sets(), 5000.0, {}, fod_why);
  EXPECT_EQ(fod.has_value(), c.why.empty()) << fod_why;
  if (!c.why.empty()) {
    EXPECT_EQ(fod_why, c.why);
  }
}

// The common tail of the refusals below. It is a std::string so that a literal + no_energies joins
// the two; with two character pointers the sum would not compile.
const std::string no_energies = ": the file holds no orbital energies to find a Fermi level from";

// The cases mark the border of the rule. One occupied orbital at exactly 0.0 passes, while two are
// refused, and partly filled ones count as occupied (1.6 and 0.4). Empty orbitals at 0.0 do no
// harm beside real energies, but a spin whose energies are all 0.0 is refused even when it holds
// no electrons, as in beta_all_zero.
INSTANTIATE_TEST_SUITE_P(
    Files, PlaceholderTest,
    ::testing::Values(
        // CP2K's restricted open-shell files: occupied orbitals only, every energy 0.0.
        Placeholder{"all_zero", {{0.0, 0.0, 0.0}, {2, 2, 1}, {}, {}},
                    "every alpha orbital energy is exactly 0.0" + no_energies},
        // RASSCF's active orbitals.
        Placeholder{"active_orbitals_at_zero", {{-0.8, -0.5, 0.0, 0.0, 0.3}, {2, 2, 1.6, 0.4, 0}, {}, {}},
                    "2 occupied alpha orbitals have the energy 0.0 exactly" + no_energies},
        Placeholder{"beta_all_zero", {{-0.5, 0.2}, {1, 0}, {0.0, 0.0}, {0, 0}},
                    "every beta orbital energy is exactly 0.0" + no_energies},
        Placeholder{"one_occupied_at_zero", {{-0.5, 0.0, 0.2}, {2, 2, 0}, {}, {}}, ""},
        Placeholder{"empty_orbitals_at_zero", {{-0.5, 0.0, 0.0}, {2, 0, 0}, {}, {}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FodWeights, RefusesWhatHasNoFermiLevel) {
  std::string why;
  // Four electrons with 2 unpaired split into 3 alpha and 1 beta, and three alpha electrons do not
  // fit into two orbitals. Without the given count they split 2 and 2, so the temperature is what
  // the loop below tests.
  const Orbitals two = {{-0.5, 0.2}, {2, 2}, {}, {}};
  EXPECT_FALSE(smear::fermi::fod_weights(two.sets(), 5000.0, 2, why));
  EXPECT_EQ(why, "no Fermi level: electron count exceeds the orbitals of the alpha channel (3 electrons, 2 orbitals)");
  // NaN and infinity are listed because a simple sign test misses one of them: NaN passes `T <= 0`
  // as false, and infinity is greater than zero.
  for (double T : {0.0, -5000.0, double(NAN), double(INFINITY)}) {
    // All four messages are the same, so a text left from the previous pass would hide a call that
    // set none.
    why.clear();
    EXPECT_FALSE(smear::fermi::fod_weights(two.sets(), T, {}, why));
    EXPECT_EQ(why, "the temperature must be a positive number of kelvin");
  }
}

// One electron gives 1 alpha and 0 beta. The empty spin gets no solve, yet its weights still have
// one entry per orbital, all zero, so callers can add the two spins index by index.
TEST(FodWeights, OneElectronInOneSetLeavesBetaUnsolved) {
  std::string why;
  const Orbitals h = {{-0.5, 0.3, 0.9}, {1, 0, 0}, {}, {}};
  const std::optional<Fod> fod = smear::fermi::fod_weights(h.sets(), 5000.0, {}, why);
  ASSERT_TRUE(fod) << why;
  EXPECT_TRUE(fod->alpha.solved);
  EXPECT_FALSE(fod->beta.solved);
  EXPECT_EQ(fod->beta.weights, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(fod->n_fod, fod->alpha.n_fod);
  EXPECT_GT(fod->n_fod, 0.0);
}

// The weights of a restricted closed shell are the weights of one spin twice over.
TEST(FodWeights, ClosedShellSpinsAreOneSolve) {
  std::string why;
  const Orbitals c = {{-0.5, -0.3, -0.25, -0.1, 0.05, 0.2}, {2, 2, 2, 0, 0, 0}, {}, {}};
  const std::optional<Fod> fod = smear::fermi::fod_weights(c.sets(), 5000.0, {}, why);
  ASSERT_TRUE(fod) << why;
  // Comparing the bit pattern makes a change in the last digit of the level fail, which a
  // tolerance would let through.
  EXPECT_EQ(std::bit_cast<uint64_t>(fod->alpha.level), 0xbfc65b6f54306a8du);  // the solver's worked solve
  EXPECT_EQ(fod->alpha.weights, fod->beta.weights);
  EXPECT_EQ(fod->alpha.weights[1], 1.0 - fod->alpha.occupations[1]);  // below the level
  EXPECT_EQ(fod->alpha.weights[3], fod->alpha.occupations[3]);        // above it
  // Exact equality is right here, because doubling a double loses no digits.
  EXPECT_EQ(fod->n_fod, 2.0 * fod->alpha.n_fod);
}

// Ignoring case is the one freedom the lookup has. The hyphen counts: "b3-lyp" has a temperature,
// while "b3lyp" gives none, just as an empty name does. Two empty optionals compare equal, so the
// same check covers names outside the table.
TEST(FunctionalTemperature, FollowsSmearprepsTableWithoutRegardToCase) {
  struct Row {
    const char* name;
    std::optional<double> T;
  };
  for (const Row& r : {Row{"pbe", 5000.0}, Row{"pbe0", 10000.0}, Row{"revpbe0", 10000.0}, Row{"PBE0", 10000.0},
                       Row{"pbeh-3c", 13400.0}, Row{"m06-2x", 15800.0}, Row{"M06-2X", 15800.0},
                       Row{"b3-lyp", 9000.0}, Row{"pw6b95", 10600.0}, Row{"tpss", 5000.0}, Row{"tpssh", 5000.0},
                       Row{"b3lyp", std::nullopt}, Row{"", std::nullopt}}) {
    EXPECT_EQ(smear::fermi::temperature_for_functional(r.name), r.T) << r.name;
  }
}

// ---- the same weights through smearix and through the library ----

// Energies and occupations of a molden file, each number taken with strtod.
Orbitals read_molden(const std::string& path) {
  // Energy and spin are remembered until an Occup= line completes the orbital, so within a group
  // both must come before it. A group without its own Spin= line would take over the spin of the
  // one before.
  Orbitals o;
  std::istringstream in(smeartest::read_file(path));
  std::string line;
  double energy = 0.0;
  bool beta = false;
  while (std::getline(in, line)) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    const std::string_view l = std::string_view(line).substr(at);
    // The number is read from the line itself, not from the view, since strtod needs a terminated
    // string; `at` skips the indentation and 4 is the length of "Ene=". strtod passes over the
    // blanks that follow.
    if (l.starts_with("Ene=")) energy = std::strtod(line.c_str() + at + 4, nullptr);
    if (l.starts_with("Spin=")) beta = l.find("Beta") != std::string_view::npos;
    if (l.starts_with("Occup=")) {
      const double occupation = std::strtod(line.c_str() + at + 6, nullptr);
      (beta ? o.beta_energies : o.alpha_energies).push_back(energy);
      (beta ? o.beta_occupations : o.alpha_occupations).push_back(occupation);
    }
  }
  return o;
}

// A whole smearix run in a job directory; its run state holds the weights it wrote.
std::unique_ptr<smear::smearix::RunState> smearix_run(const std::string& molden, const std::string& T) {
  smeartest::JobDir job;
  job.write("control", smeartest::control_with_temperature(T));
  job.copy_in(molden, "orbitals.molden");
  char cwd[4096];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (std::string(SMEAR_STANDINS) + ":" + path).c_str(), 1);
  // run() is given no path, so the process has to stand in the job directory while it works. That
  // is why the old directory is read beforehand.
  EXPECT_EQ(::chdir(job.path().c_str()), 0);
  auto s = std::make_unique<smear::smearix::RunState>();
  {
    // The capture lasts for this block, which keeps the run's console output out of the test log.
    smeartest::StdoutCapture console;
    smear::set_flush_to_zero();
    smear::smearix::run(*s);
  }
  EXPECT_EQ(::chdir(cwd), 0);
  ::setenv("PATH", path.c_str(), 1);
  return s;
}

// Compares doubles as integers: 0.0 and -0.0 then differ, and a NaN equals itself if its bits
// agree.
std::vector<uint64_t> bits(const std::vector<double>& v) {
  std::vector<uint64_t> b;
  for (double x : v) b.push_back(std::bit_cast<uint64_t>(x));
  return b;
}

std::vector<uint64_t> bits(const double* v, int32_t n) { return bits(std::vector<double>(v, v + n)); }

struct RealFile {
  const char* path;  // under tests/data
  int32_t alpha, beta;
};

void PrintTo(const RealFile& c, std::ostream* os) { *os << c.path; }

class SameWeightsTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(SameWeightsTest, SmearixAndTheLibraryGiveTheSameBits) {
  const RealFile& c = GetParam();
  const std::string molden = smeartest::test_data(c.path);
  const auto s = smearix_run(molden, "5000.0");
  // The energies as smearix read them (its reader rounds some last digits differently
  // from strtod), the occupations from the file.
  Orbitals o = read_molden(molden);
  // The sizes must be checked before the energies are replaced: the assignments below take over
  // smearix's lengths and would hide an orbital that one of the readers had missed.
  ASSERT_EQ(o.alpha_energies.size(), static_cast<std::size_t>(s->NA));
  ASSERT_EQ(o.beta_energies.size(), static_cast<std::size_t>(s->NB));
  // Only the energies can come from the run state. After the run OCCA and OCCB hold the weights,
  // no longer the occupations.
  o.alpha_energies.assign(s->EPSA, s->EPSA + s->NA);
  o.beta_energies.assign(s->EPSB, s->EPSB + s->NB);

  // The library on a thread that never set flush-to-zero.
  const unsigned int saved = _mm_getcsr();
  // smearix_run turned flush-to-zero on in this thread. Clearing both bits shows that the
  // library's result does not depend on the mode its caller happens to be in.
  _mm_setcsr(saved & ~(smear::fermi::FpModeGuard::flush_to_zero | smear::fermi::FpModeGuard::denormals_are_zero));
  std::string why;
  const std::optional<Fod> fod = smear::fermi::fod_weights(o.sets(), 5000.0, {}, why);
  // Restored before the next assertion, which returns from the test when it fails and would leave
  // the changed mode to the tests that follow.
  _mm_setcsr(saved);
  ASSERT_TRUE(fod) << why;
  EXPECT_EQ(fod->counts.alpha, c.alpha);
  EXPECT_EQ(fod->counts.beta, c.beta);
  EXPECT_EQ(std::bit_cast<uint64_t>(fod->alpha.level), std::bit_cast<uint64_t>(s->EFA));
  // A closed shell's beta is its alpha solve again; smearix solves it once.
  const bool closed = fod->counts.restricted && fod->counts.alpha == fod->counts.beta;
  if (!closed) {
    EXPECT_EQ(fod->beta.solved, s->beta_solved);
  }
  // EFB is compared just where smearix solved for beta, as there is no level to compare otherwise.
  if (s->beta_solved) {
    EXPECT_EQ(std::bit_cast<uint64_t>(fod->beta.level), std::bit_cast<uint64_t>(s->EFB));
  }
  if (fod->counts.restricted) {
    // smearix writes one weight per orbital: the alpha and the beta weight together.
    std::vector<double> total(fod->alpha.weights.size());
    // A beta spin without a solve contributes zeros, so for the hydrogen atom the total is the
    // alpha weight alone.
    for (std::size_t i = 0; i < total.size(); ++i) total[i] = fod->alpha.weights[i] + fod->beta.weights[i];
    EXPECT_EQ(bits(total), bits(s->OCCA, s->NA));
  } else {
    EXPECT_EQ(bits(fod->alpha.weights), bits(s->OCCA, s->NA));
    EXPECT_EQ(bits(fod->beta.weights), bits(s->OCCB, s->NB));
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(fod->n_fod), std::bit_cast<uint64_t>(s->FOsum));
}

INSTANTIATE_TEST_SUITE_P(Files, SameWeightsTest,
                         ::testing::Values(RealFile{"molden/h2_2p00.molden", 1, 1},
                                           RealFile{"molden/benzene.molden", 21, 21},
                                           RealFile{"molden/ch3.molden", 5, 4},
                                           RealFile{"molden/h_atom.molden", 1, 0},
                                           RealFile{"molden/xtb/ch3/xtb.molden", 4, 3}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores. The first folder
                           // is cut off and the rest is rewritten, so "molden/xtb/ch3/xtb.molden"
                           // becomes "xtb_ch3_xtb_molden", distinct from "ch3_molden".
                           std::string n = info.param.path;
                           n = n.substr(n.find('/') + 1);
                           for (char& ch : n)
                             if (ch == '/' || ch == '.') ch = '_';
                           return n;
                         });

// xtb computes the FOD itself (at 5000 K); its `fod` file holds the per-atom populations,
// whose sum is N_FOD, to eight decimals.
struct XtbRun {
  const char* folder;  // under tests/data/molden/xtb
  int32_t alpha, beta;
};

void PrintTo(const XtbRun& c, std::ostream* os) { *os << c.folder; }

class XtbTest : public ::testing::TestWithParam<XtbRun> {};

TEST_P(XtbTest, NFodIsXtbs) {
  const std::string dir = smeartest::test_data(std::string("molden/xtb/") + GetParam().folder);
  std::istringstream populations(smeartest::read_file(dir + "/fod"));
  double xtb_n_fod = 0.0;
  int atoms = 0;
  // Reads until a number can no longer be extracted, and counts the atoms on the way.
  for (double p; populations >> p; ++atoms) xtb_n_fod += p;
  // An empty file would give a sum of zero and a tolerance of zero below, so it is reported here
  // as the real cause.
  ASSERT_GT(atoms, 0);
  std::string why;
  // The temporary Orbitals lives until the end of this statement, so its vectors are still there
  // while fod_weights works on them.
  const std::optional<Fod> fod = smear::fermi::fod_weights(read_molden(dir + "/xtb.molden").sets(), 5000.0, {}, why);
  ASSERT_TRUE(fod) << why;
  EXPECT_EQ(fod->counts.alpha, GetParam().alpha);
  EXPECT_EQ(fod->counts.beta, GetParam().beta);
  // Rounding to eight decimals shifts a population by at most 0.5e-8. The allowance of 1e-8 per
  // atom is twice that: 4e-8 for a file of 4 atoms.
  EXPECT_NEAR(fod->n_fod, xtb_n_fod, 1e-8 * atoms);
}

INSTANTIATE_TEST_SUITE_P(Runs, XtbTest, ::testing::Values(XtbRun{"benzene", 15, 15}, XtbRun{"ch3", 4, 3}),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
