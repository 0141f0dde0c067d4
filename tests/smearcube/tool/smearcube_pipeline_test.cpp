// smearcube's pipeline: the report a run fills before anything is printed, and the
// notes on electron counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "job_dir.h"
#include "formats/molden/molden_reader.h"
#include "model/elements.h"
#include "tool/pipeline.h"

using namespace smear::cube;

namespace {

// ---------------------------------------------------------------------------------
// Notes on the electron count: a sum of occupations far (more than 2) from the atoms'
// electrons, pseudopotential cores declared by the file; none for FOD weights.

struct NoteCase {
  const char* name;
  const char* atoms;  // [Atoms] lines
  const char* extra;  // sections after [Atoms]
  std::vector<double> occupations;  // of orbitals of rising energy, one function each on the first atom
  std::vector<const char*> notes;   // what the notes contain, in order
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

std::string note_file(const NoteCase& c) {
  std::string t = std::string("[Atoms] AU\n") + c.atoms + c.extra + "[GTO]\n1 0\n";
  double exponent = 4.0;
  for (std::size_t i = 0; i < c.occupations.size(); ++i, exponent /= 2) t += " s 1\n " + std::to_string(exponent) + " 1.0\n";
  t += "\n[MO]\n";
  for (std::size_t i = 0; i < c.occupations.size(); ++i) {
    char occupation[32];
    std::snprintf(occupation, sizeof occupation, "%.10f", c.occupations[i]);
    t += "Ene= " + std::to_string(-1.0 + 0.1 * static_cast<double>(i)) + "\nOccup= " + occupation + "\n " +
         std::to_string(i + 1) + " 1.0\n";
  }
  return t;
}

class ElectronNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(ElectronNoteTest, NamesWhatTheCountsSay) {
  const NoteCase& c = GetParam();
  Wavefunction m = read_molden_text(note_file(c)).model;
  RunReport r;
  weights_stage(m, Options{}, r);
  const std::vector<std::string> notes = message_lines(r, Severity::note);
  ASSERT_EQ(notes.size(), c.notes.size()) << (notes.empty() ? "" : notes.front());
  for (std::size_t i = 0; i < c.notes.size(); ++i) EXPECT_NE(notes[i].find(c.notes[i]), std::string::npos) << notes[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElectronNoteTest,
    ::testing::Values(
        NoteCase{"neutral", "N 1 7 0 0 0\n", "", {2, 2, 2, 1, 0}, {}},
        NoteCase{"cation_within_two", "N 1 7 0 0 0\n", "", {2, 2, 1, 0}, {}},
        NoteCase{"two_away_in_printed_digits", "N 1 7 0 0 0\n", "", {2, 2, 0.9999999999, 0}, {}},
        NoteCase{"one_spin_of_oxygen", "O 1 8 0 0 0\n", "", {1, 1, 1, 1, 0}, {"add up to 4.000000 electrons, the atoms hold 8"}},
        NoteCase{"undeclared_pseudopotential", "Cu 1 29 0 0 0\n", "", {2, 2, 2, 2, 2, 1}, {"the atoms hold 29"}},
        NoteCase{"declared_pseudopotential", "Cu 1 29 0 0 0\nH 2 1 0 0 3\n", "[Core]\n 1 : 18\n", {2, 2, 2, 2, 2, 2},
                 {"pseudopotentials replace 18 core electrons (Cu1): the populations count valence electrons only"}},
        NoteCase{"declared_but_still_off", "Cu 1 29 0 0 0\n", "[Nval]\n Cu 11\n", {2, 2, 2, 1},
                 {"replace 18 core electrons", "the atoms outside their pseudopotential cores hold 11"}},
        NoteCase{"ghost_atoms_bring_none", "N 1 7 0 0 0\nBq-N 2 0 0 0 3\nh-ghost 3 1 0 0 6\n", "", {2, 2, 2, 1, 0}, {}},
        NoteCase{"fod_weights", "N 1 7 0 0 0\n", "", {0.0, 0.001, 0.2, 0.3, 0.02}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that needed the bare-primitives repair (as xtb's do) and whose occupations are
// the atoms' valence electrons is valence-only by design: no note. Other counts still get one.
TEST(ElectronNote, ValenceOnlyFilesRaiseNoQuestion) {
  const struct {
    NoteCase file;
    std::size_t notes;
  } cases[] = {
      {NoteCase{"carbon", "C 1 6 0 0 0\n", "", {2, 1, 1, 0}, {}}, 0},
      {NoteCase{"copper", "Cu 1 29 0 0 0\n", "", {2, 2, 2, 2, 2, 1}, {}}, 0},
      {NoteCase{"one_spin_of_oxygen", "O 1 8 0 0 0\n", "", {1, 1, 1, 1, 0}, {}}, 1},
  };
  for (const auto& c : cases) {
    Wavefunction m = read_molden_text(note_file(c.file)).model;
    RunReport r;
    r.convention = "bare-primitives";
    weights_stage(m, Options{}, r);
    const std::vector<std::string> notes = message_lines(r, Severity::note);
    EXPECT_EQ(notes.size(), c.notes) << c.file.name << (notes.empty() ? "" : ": " + notes.front());
  }
  // As xtb counts them: outside the noble-gas core, and past the d and f blocks outside
  // their filled shells.
  const std::pair<int, int> valence[] = {{1, 1},  {2, 2},  {6, 4},  {10, 8}, {16, 6}, {26, 8}, {29, 11}, {30, 2},
                                         {35, 7}, {42, 6}, {53, 7}, {57, 3}, {70, 3}, {71, 3}, {72, 4},  {80, 2},
                                         {86, 8}, {0, 0},  {119, 0}};
  for (const auto& [z, v] : valence) EXPECT_EQ(valence_electrons(z), v) << "Z = " << z;
}

// ---------------------------------------------------------------------------------
// The report of whole runs.

Options options_for(const std::string& input) {
  Options o;
  o.input = input;
  o.write_cube = false;
  return o;
}

bool has_stage(const RunReport& r, const std::string& stage) {
  return std::any_of(r.timings.begin(), r.timings.end(), [&](const StageTime& t) { return t.stage == stage; });
}

TEST(Pipeline, ReportOfAnUnrestrictedFileWithoutCube) {
  const RunReport r = run_pipeline(options_for(smeartest::test_data("molden/ch3.molden")));
  EXPECT_EQ(r.input, smeartest::test_data("molden/ch3.molden"));
  EXPECT_EQ(r.convention, "as written");
  EXPECT_EQ(r.atoms, 4u);
  EXPECT_EQ(r.shells, 15u);
  EXPECT_EQ(r.functions, 29u);
  ASSERT_EQ(r.shell_types.size(), 3u);
  EXPECT_TRUE(r.shell_types[2].spherical);
  EXPECT_EQ(r.shell_types[0].shells + r.shell_types[1].shells + r.shell_types[2].shells, 15u);
  EXPECT_FALSE(r.restricted);
  EXPECT_EQ(r.alpha.orbitals, 29u);
  EXPECT_EQ(r.beta.orbitals, 29u);
  EXPECT_NEAR(r.alpha.occupation_sum, 5.0, 1e-8);
  EXPECT_NEAR(r.beta.occupation_sum, 4.0, 1e-8);
  EXPECT_NEAR(r.occupation_total, 9.0, 1e-8);
  EXPECT_EQ(r.electrons, 9);
  EXPECT_FALSE(r.temperature);
  EXPECT_LT(r.orthonormality, 1e-6);
  // Total, alpha and beta populations, each adding up to its electrons, per atom and
  // per shell type.
  ASSERT_EQ(r.populations.size(), 3u);
  const double electrons[] = {9.0, 5.0, 4.0};
  const DensityKind kinds[] = {DensityKind::total, DensityKind::alpha, DensityKind::beta};
  for (std::size_t d = 0; d < 3; ++d) {
    const DensityPopulations& p = r.populations[d];
    EXPECT_EQ(p.density, kinds[d]);
    ASSERT_EQ(p.atoms.size(), 4u);
    EXPECT_EQ(p.atoms[0].symbol, "C");
    EXPECT_NEAR(p.mulliken_sum, electrons[d], 1e-8);
    EXPECT_NEAR(p.loewdin_sum, electrons[d], 1e-8);
    for (const AtomPopulation& a : p.atoms) {
      ASSERT_EQ(a.mulliken_by_l.size(), 3u);
      EXPECT_NEAR(std::accumulate(a.mulliken_by_l.begin(), a.mulliken_by_l.end(), 0.0), a.mulliken, 1e-12);
      EXPECT_NEAR(std::accumulate(a.loewdin_by_l.begin(), a.loewdin_by_l.end(), 0.0), a.loewdin, 1e-12);
    }
  }
  EXPECT_NEAR(r.populations[1].atoms[1].loewdin, r.populations[1].atoms[2].loewdin, 1e-6);  // equivalent H atoms
  // The spin populations: alpha - beta per atom and shell type, one unpaired electron.
  ASSERT_TRUE(r.spin_populations);
  const DensityPopulations& spin = *r.spin_populations;
  EXPECT_EQ(spin.density, DensityKind::spin);
  ASSERT_EQ(spin.atoms.size(), 4u);
  EXPECT_NEAR(spin.mulliken_sum, 1.0, 1e-8);
  EXPECT_NEAR(spin.loewdin_sum, 1.0, 1e-8);
  for (std::size_t k = 0; k < 4; ++k) {
    const AtomPopulation &a = r.populations[1].atoms[k], &b = r.populations[2].atoms[k], &s = spin.atoms[k];
    EXPECT_EQ(s.mulliken, a.mulliken - b.mulliken);
    EXPECT_EQ(s.loewdin, a.loewdin - b.loewdin);
    for (std::size_t l = 0; l < 3; ++l) EXPECT_EQ(s.mulliken_by_l[l], a.mulliken_by_l[l] - b.mulliken_by_l[l]);
  }
  EXPECT_GT(spin.atoms[0].mulliken, 0.9);  // the unpaired electron sits on carbon
  EXPECT_FALSE(r.grid);
  EXPECT_TRUE(r.files_written.empty());
  EXPECT_EQ(message_count(r, Severity::warning), 0u);
  EXPECT_EQ(message_lines(r, Severity::note), std::vector<std::string>{"note: y0 and y1 are left out: 9 electrons, an odd count, and they "
                                                                       "measure a singlet's diradical character"});
  for (const char* stage : {"read", "repair", "weights", "overlap", "orthonormality", "populations"})
    EXPECT_TRUE(has_stage(r, stage)) << stage;
  EXPECT_FALSE(has_stage(r, "grid"));
  EXPECT_FALSE(has_stage(r, "write"));
}

TEST(Pipeline, ReportOfAGrid) {
  smeartest::JobDir job;
  Options o = options_for(smeartest::test_data("molden/h2_2p00.molden"));
  o.write_cube = true;
  o.output = job.path("h2.cube");
  o.origin = Vec3{-1.0, -1.0, -2.0};
  o.step = 0.5;
  o.counts = std::array<std::size_t, 3>{5, 5, 9};
  o.density = DensityKind::alpha;
  o.threads = 2;
  const RunReport r = run_pipeline(o);
  EXPECT_TRUE(r.restricted);
  EXPECT_EQ(r.beta.orbitals, 0u);
  ASSERT_EQ(r.populations.size(), 1u);
  EXPECT_FALSE(r.spin_populations);  // one set of orbitals: no spin to speak of
  ASSERT_TRUE(r.grid);
  EXPECT_EQ(r.grid->counts, (std::array<std::size_t, 3>{5, 5, 9}));
  EXPECT_EQ(r.grid->points, 225u);
  EXPECT_EQ(r.grid->origin, (Vec3{-1.0, -1.0, -2.0}));
  EXPECT_EQ(r.grid->axes[2], (Vec3{0.0, 0.0, 0.5}));
  EXPECT_DOUBLE_EQ(r.grid->volume_element, 0.125);
  EXPECT_EQ(r.grid->density, DensityKind::alpha);
  EXPECT_EQ(r.grid->threads, 2);
  EXPECT_NEAR(r.grid->orbital_sum, 1.0, 1e-8);  // half of a restricted file's electrons
  EXPECT_GT(r.grid->integral, 0.3);
  EXPECT_LT(r.grid->integral, 1.0);
  EXPECT_EQ(r.files_written, std::vector<std::string>{o.output});
  EXPECT_TRUE(job.exists("h2.cube"));
  EXPECT_TRUE(has_stage(r, "grid"));
  EXPECT_TRUE(has_stage(r, "write"));
}

// What the reader passed over reaches the report's notes.
TEST(Pipeline, ReaderNotesReachTheReport) {
  smeartest::JobDir job;
  job.write("na.molden",
            "[Atoms] AU\nNa 1 11 0 0 0\n[Nval]\n Zz 3\n[GTO]\n1 0\n s 1\n 1.0 1.0\n\n"
            "[MO]\nEne= -0.2\nOccup= 11.0\n 1 1.0\n");
  const RunReport r = run_pipeline(options_for(job.path("na.molden")));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].severity, Severity::note);
  EXPECT_EQ(r.messages[0].text.rfind("line 4 of [nval] is not understood", 0), 0u) << r.messages[0].text;
}

// A wavefunction read before the run brings its reader's notes along: the report gives
// them as for a file the run reads, and the result keeps them apart.
TEST(Pipeline, ReaderNotesOfAWavefunctionReadBeforeReachTheReport) {
  smeartest::JobDir job;
  job.write("na.molden",
            "[Atoms] AU\nNa 1 11 0 0 0\n[Nval]\n Zz 3\n[GTO]\n1 0\n s 1\n 1.0 1.0\n\n"
            "[MO]\nEne= -0.2\nOccup= 11.0\n 1 1.0\n");
  Read read = read_molden(job.path("na.molden"));
  ASSERT_EQ(read.messages.size(), 1u);
  const Options o = options_for(job.path("na.molden"));
  const RunResult r = run(Source::of(std::make_shared<const Wavefunction>(std::move(read.model)), read.messages),
                          single_request(o));
  ASSERT_EQ(r.report.messages.size(), 1u);
  EXPECT_EQ(r.report.messages[0].text, read.messages[0].text);
  ASSERT_EQ(r.read_messages.size(), 1u);
  EXPECT_EQ(r.read_messages[0].text, read.messages[0].text);
  EXPECT_TRUE(run(Source::of(r.wavefunction), single_request(o)).report.messages.empty());
}

}  // namespace
