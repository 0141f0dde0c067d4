// The fchk, wfx and wfn readers on real files of seven producers: every file read with
// orthonormal orbitals, Gaussian's own Mulliken charges, the same calculation in two
// formats giving the same populations and N_FOD, and the readers' harder cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/densities.h"
#include "analysis/fod_stage.h"
#include "analysis/populations.h"
#include "formats/fchk/fchk_reader.h"
#include "formats/format_table.h"
#include "job_dir.h"
#include "model/basis.h"
#include "tool/pipeline.h"

using namespace smear::cube;

namespace {

std::string formats_file(const std::string& name) { return smeartest::test_data("formats/" + name); }

double orthonormality(const Wavefunction& m) { return max_orthonormality_error(m, Basis(m).overlap()); }

std::size_t count_spin(const Wavefunction& m, Spin s) {
  std::size_t n = 0;
  for (const Orbital& o : m.orbitals) n += o.spin == s;
  return n;
}

// The values of one real array record of an fchk file.
std::vector<double> fchk_record(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::vector<double> values;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0 || line.find("N=") == std::string::npos) continue;
    const std::size_t n = std::stoul(line.substr(line.find("N=") + 2));
    for (double v; values.size() < n && in >> v;) values.push_back(v);
    break;
  }
  return values;
}

struct FormatCase {
  const char* file;
  const char* format;
  const char* producer;
  std::size_t alpha, beta;  // orbitals of each spin (beta 0: one restricted set)
  bool primitive_only;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

class RealFormatFileTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RealFormatFileTest, ReadsWithOrthonormalOrbitals) {
  const FormatCase& c = GetParam();
  const Wavefunction m = read_wavefunction(formats_file(c.file)).model;
  EXPECT_EQ(m.format, c.format);
  EXPECT_EQ(m.producer, c.producer);
  EXPECT_EQ(count_spin(m, Spin::alpha), c.alpha);
  EXPECT_EQ(count_spin(m, Spin::beta), c.beta);
  EXPECT_EQ(m.primitive_only, c.primitive_only);
  EXPECT_LE(orthonormality(m), 1e-6);
  double occupations = 0.0;
  int electrons = 0;
  for (const Orbital& o : m.orbitals) occupations += o.occupation;
  for (const Atom& a : m.atoms) electrons += a.electrons();
  // Every file here is a neutral molecule or an ion of charge -2 .. +1.
  EXPECT_LE(std::abs(occupations - electrons), 2.0 + 1e-9) << occupations << " vs " << electrons;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealFormatFileTest,
    ::testing::Values(
        FormatCase{"fchk/gaussian_Mo4OCl4-sp.fchk", "fchk", "Gaussian ES64L-G16RevA.03", 43, 0, false},
        FormatCase{"fchk/gaussian_ch3_hf_sto3g.fchk", "fchk", "", 8, 8, false},
        FormatCase{"fchk/gaussian_h2o_sto3g.fchk", "fchk", "", 7, 0, false},
        FormatCase{"fchk/gaussian_he_spdfgh_virtual.fchk", "fchk", "", 56, 0, false},
        FormatCase{"fchk/gaussian_o2_cc_pvtz_cart.fchk", "fchk", "", 70, 0, false},
        FormatCase{"fchk/gaussian_o2_cc_pvtz_pure.fchk", "fchk", "", 60, 0, false},
        FormatCase{"fchk/gaussian_water_dimer_ghost.fchk", "fchk", "", 14, 0, false},
        FormatCase{"fchk/gaussian_water_sto3g_hf_g03.fchk", "fchk", "", 7, 0, false},
        FormatCase{"fchk/psi4_uhf-pbe.fchk", "fchk", "Psi4", 20, 20, false},
        FormatCase{"fchk/qchem_water_hf_sto3g_qchem5.2.fchk", "fchk", "", 7, 0, false},
        FormatCase{"wfx/aimall_lih_cation_rohf.wfx", "wfx", "", 2, 0, true},
        FormatCase{"wfx/gaussian_h2_ub3lyp_ccpvtz.wfx", "wfx", "", 28, 28, true},
        FormatCase{"wfx/gaussian_water_sto3g_hf.wfx", "wfx", "", 5, 0, true},
        FormatCase{"wfx/orca_f_ref.wfx", "wfx", "ORCA", 5, 0, true},
        // No spin marks: split where an orbital first overlaps an earlier one.
        FormatCase{"wfn/aimall_lih_cation_uhf.wfn", "wfn", "", 2, 1, true},
        FormatCase{"wfn/gamess_water_gamess-us.wfn", "wfn", "GAMESS", 5, 0, true},
        FormatCase{"wfn/gaussian_h2o_sto3g.wfn", "wfn", "", 5, 0, true},
        FormatCase{"wfn/gaussian_he_spdfgh_virtual.wfn", "wfn", "", 56, 0, true},
        FormatCase{"wfn/gaussian_o2_uhf_virtual.wfn", "wfn", "", 44, 44, true},
        FormatCase{"wfn/orca_f_ref.wfn", "wfn", "", 5, 0, true}),
    [](const auto& info) { return smeartest::test_name(info.param.file); });

// Gaussian's own Mulliken charges (of the SCF density it computed them from) against
// nuclear charge less the Mulliken population: pseudopotential cores, ghosts, sp
// shells, Cartesian d to h and UHF.
class GaussianMullikenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GaussianMullikenTest, EqualsTheFilesMullikenCharges) {
  const std::string path = formats_file(GetParam());
  const std::vector<double> charges = fchk_record(path, "Mulliken Charges");
  Wavefunction m = read_wavefunction(path).model;
  ASSERT_EQ(charges.size(), m.atoms.size());
  const Basis basis(m);
  const Analysis a = analysis_stage(m, basis);
  for (std::size_t i = 0; i < m.atoms.size(); ++i)
    EXPECT_NEAR(m.atoms[i].nuclear_charge() - a.populations[0].atoms[i].mulliken, charges[i], 1e-6) << "atom " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Files, GaussianMullikenTest,
                         ::testing::Values("fchk/gaussian_Mo4OCl4-sp.fchk", "fchk/gaussian_ch3_hf_sto3g.fchk",
                                           "fchk/gaussian_h2o_sto3g.fchk", "fchk/gaussian_he_spdfgh_virtual.fchk",
                                           "fchk/gaussian_water_dimer_ghost.fchk",
                                           "fchk/gaussian_water_sto3g_hf_g03.fchk"),
                         [](const auto& info) { return smeartest::test_name(info.param); });

// The same calculation written in two formats.
struct PairCase {
  const char* first;
  const char* second;
  bool virtuals;  // N_FOD can be compared
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.first << " / " << c.second; }

class CrossFormatTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(CrossFormatTest, SamePopulationsAndNFod) {
  const PairCase& c = GetParam();
  Wavefunction a = read_wavefunction(formats_file(c.first)).model;
  Wavefunction b = read_wavefunction(formats_file(c.second)).model;
  const Analysis pa = analysis_stage(a, Basis(a)), pb = analysis_stage(b, Basis(b));
  ASSERT_EQ(pa.populations.size(), pb.populations.size());
  for (std::size_t d = 0; d < pa.populations.size(); ++d) {
    ASSERT_EQ(pa.populations[d].atoms.size(), pb.populations[d].atoms.size());
    for (std::size_t i = 0; i < pa.populations[d].atoms.size(); ++i) {
      const AtomPopulation &x = pa.populations[d].atoms[i], &y = pb.populations[d].atoms[i];
      EXPECT_NEAR(x.mulliken, y.mulliken, 1e-6) << "atom " << i + 1;
      for (std::size_t l = 0; l < std::min(x.mulliken_by_l.size(), y.mulliken_by_l.size()); ++l)
        EXPECT_NEAR(x.mulliken_by_l[l], y.mulliken_by_l[l], 1e-6) << "atom " << i + 1 << " l " << l;
    }
  }
  if (!c.virtuals) return;
  // The weights replace the occupations: each temperature from the files as read. Gaussian
  // prints wfn energies with 6 decimals (fchk: 8 digits), which limits the agreement where
  // N_FOD is large (20000 K: 0.19 to 3e-7).
  for (const auto& [t, tolerance] : {std::pair{5000.0, 1e-9}, {20000.0, 2e-6 * 0.2}, {100000.0, 1e-9}}) {
    Wavefunction wa = a, wb = b;
    const FodOutcome fa = apply_fod(wa, FodRequest{t, "", {}}, false);
    const FodOutcome fb = apply_fod(wb, FodRequest{t, "", {}}, false);
    EXPECT_GT(fa.n_fod, 1e-6) << t << " K";
    EXPECT_NEAR(fa.n_fod, fb.n_fod, tolerance) << t << " K";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, CrossFormatTest,
    ::testing::Values(PairCase{"fchk/gaussian_h2o_sto3g.fchk", "wfn/gaussian_h2o_sto3g.wfn", false},
                      PairCase{"fchk/gaussian_he_spdfgh_virtual.fchk", "wfn/gaussian_he_spdfgh_virtual.wfn", true},
                      PairCase{"wfx/orca_f_ref.wfx", "wfn/orca_f_ref.wfn", false}),
    [](const auto& info) { return smeartest::test_name(info.param.second); });

// The text of a real fchk file (a path, or the text itself) with one record's value lines replaced.
std::string with_record(const std::string& file, const std::string& name, const std::string& values) {
  std::ifstream f(file);
  std::istringstream t(file);
  std::istream& in = file.find('\n') == std::string::npos ? static_cast<std::istream&>(f) : t;
  std::string out;
  std::size_t skip = 0;
  for (std::string line; std::getline(in, line);) {
    if (skip > 0) {
      --skip;
      continue;
    }
    out += line + "\n";
    if (line.rfind(name, 0) == 0 && line.find("N=") != std::string::npos) {
      const std::size_t n = std::stoul(line.substr(line.find("N=") + 2));
      skip = (n + 4) / 5;
      out += values + "\n";
    }
  }
  return out;
}

// MOKIT's natural-orbital files put the occupations where the energies go.
TEST(FchkReader, OccupationsInTheEnergySlotAreReadAsOccupations) {
  const std::string text = with_record(formats_file("fchk/gaussian_h2o_sto3g.fchk"), "Alpha Orbital Energies",
                                       "  2.0E+00  1.99E+00  1.98E+00  1.95E+00  1.90E+00\n  1.6E-01  2.0E-02");
  const Wavefunction m = read_fchk_text(text, "no.fchk").model;
  EXPECT_FALSE(m.has_energies);
  ASSERT_EQ(m.orbitals.size(), 7u);
  EXPECT_DOUBLE_EQ(m.orbitals[5].occupation, 0.16);
  EXPECT_DOUBLE_EQ(m.orbitals[0].energy, 0.0);
}

// Full nuclear charges with a valence electron count (as Q-Chem writes them): the cores
// are inferred from the count.
TEST(FchkReader, InfersPseudopotentialCoresFromTheElectronCount) {
  const std::string text =
      with_record(formats_file("fchk/gaussian_Mo4OCl4-sp.fchk"), "Nuclear charges",
                  "  4.20000000E+01  8.00000000E+00  1.70000000E+01  1.70000000E+01  1.70000000E+01\n  1.70000000E+01");
  const Read read = read_fchk_text(text, "full.fchk");
  const Wavefunction& m = read.model;
  const Wavefunction g = read_wavefunction(formats_file("fchk/gaussian_Mo4OCl4-sp.fchk")).model;
  for (std::size_t a = 0; a < m.atoms.size(); ++a) EXPECT_EQ(m.atoms[a].core_electrons, g.atoms[a].core_electrons);
  EXPECT_EQ(g.atoms[0].core_electrons, 28);
  EXPECT_EQ(g.atoms[2].core_electrons, 10);
  bool said = false;
  for (const Message& n : read.messages) said = said || n.text.find("inferred as Mo 28, Cl 10") != std::string::npos;
  EXPECT_TRUE(said);
}

// The text of a real fchk file without some records (by their exact names).
std::string without_records(const std::string& path, const std::vector<std::string>& names) {
  std::ifstream in(path);
  std::string out;
  bool skipping = false;
  for (std::string line; std::getline(in, line);) {
    const bool head = line.size() > 43 && line[43] != ' ' && line.compare(40, 3, "   ") == 0;
    if (head) {
      skipping = false;
      for (const std::string& n : names) skipping = skipping || line.compare(0, n.size() + 1, n + " ") == 0;
    }
    if (!skipping) out += line + "\n";
  }
  return out;
}

// Fewer orbitals than basis functions (Number of independent functions), and one set of
// orbitals with more alpha than beta electrons: a restricted open shell, whose stored SCF
// density (Gaussian's counts the alpha electrons only) is left out.
TEST(FchkReader, FewerOrbitalsThanFunctionsAndRestrictedOpenShell) {
  const std::string path = formats_file("fchk/gaussian_h2o_sto3g.fchk");
  const std::vector<double> c = fchk_record(path, "Alpha MO coefficients");
  ASSERT_EQ(c.size(), 49u);
  std::string values;
  char buf[32];
  for (std::size_t k = 0; k < 42; ++k) {
    std::snprintf(buf, sizeof buf, "%16.8E", c[k]);
    values += buf;
    if (k % 5 == 4 && k != 41) values += "\n";
  }
  std::string text = with_record(path, "Alpha MO coefficients", values);
  text = with_record(text, "Alpha Orbital Energies", " -2.02E+01 -1.26E+00 -6.29E-01 -4.41E-01 -3.87E-01\n  6.03E-01");
  const std::string head = "Alpha MO coefficients                      R   N=          49";
  text.replace(text.find(head), head.size(), "Alpha MO coefficients                      R   N=          42");
  const std::string energies = "Alpha Orbital Energies                     R   N=           7";
  text.replace(text.find(energies), energies.size(), "Alpha Orbital Energies                     R   N=           6");
  const std::string indep = "Number of independent functions            I                7";
  text.replace(text.find(indep), indep.size(), "Number of independent functions            I                6");
  const Wavefunction m = read_fchk_text(text, "six.fchk").model;
  EXPECT_EQ(m.orbitals.size(), 6u);
  EXPECT_EQ(m.basis_size, 7u);
  EXPECT_LE(orthonormality(m), 1e-6);

  const Wavefunction rohf = read_fchk_text(
      without_records(formats_file("fchk/gaussian_ch3_hf_sto3g.fchk"),
                      {"Beta Orbital Energies", "Beta MO coefficients"}),
      "rohf.fchk").model;
  EXPECT_FALSE(rohf.has_beta());
  std::vector<double> occupations;
  for (const Orbital& o : rohf.orbitals) occupations.push_back(o.occupation);
  EXPECT_EQ(occupations, (std::vector<double>{2, 2, 2, 2, 1, 0, 0, 0}));
  EXPECT_TRUE(rohf.densities.empty());
}

TEST(FchkReader, GhostAtomsHaveNoNucleus) {
  const Wavefunction m = read_wavefunction(formats_file("fchk/gaussian_water_dimer_ghost.fchk")).model;
  ASSERT_EQ(m.atoms.size(), 6u);
  for (std::size_t a = 0; a < 6; ++a) EXPECT_EQ(m.atoms[a].ghost, a >= 3) << a;
  EXPECT_EQ(m.atoms[4].symbol, "O");
  EXPECT_EQ(m.atoms[4].nuclear_charge(), 0.0);
}

// A stored density taken apart into natural orbitals gives back the density of the
// orbitals (Gaussian's SCF density of a closed shell is theirs) and, for UHF, the spin
// density integrates to the unpaired electron.
TEST(StoredDensity, NaturalOrbitalsGiveTheStoredDensity) {
  for (const char* file : {"fchk/gaussian_o2_cc_pvtz_pure.fchk", "fchk/gaussian_ch3_hf_sto3g.fchk"}) {
    SCOPED_TRACE(file);
    const Wavefunction m = read_wavefunction(formats_file(file)).model;
    const Basis basis(m);
    const Analysis orbitals = analysis_stage(m, basis);
    Wavefunction d = m;
    const StoredDensity* total = find_stored_density(d, "SCF");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->name, "Total SCF Density");
    use_stored_density(d, *total, basis.overlap());
    const Analysis stored = analysis_stage(d, basis);
    EXPECT_LE(stored.orthonormality, 1e-10);
    for (std::size_t a = 0; a < m.atoms.size(); ++a)
      EXPECT_NEAR(stored.populations[0].atoms[a].mulliken, orbitals.populations[0].atoms[a].mulliken, 1e-7);
  }
  Wavefunction ch3 = read_wavefunction(formats_file("fchk/gaussian_ch3_hf_sto3g.fchk")).model;
  const StoredDensity* spin = find_stored_density(ch3, "spin scf density");
  ASSERT_NE(spin, nullptr);
  use_stored_density(ch3, *spin, Basis(ch3).overlap());
  double sum = 0.0;
  for (const Orbital& o : ch3.orbitals) sum += o.occupation;
  EXPECT_NEAR(sum, 1.0, 1e-7);
  EXPECT_EQ(find_stored_density(ch3, "CC"), nullptr);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// ORCA labels the spatial orbitals of a closed shell Alpha and Beta at random: an orbital
// that holds two electrons is spatial whatever its label. An EDF block (a core density)
// stays out of the orbitals.
TEST(WfxReader, OccupationsOverSpinLabelsAndEdfLeftOut) {
  const std::string water = smeartest::read_file(formats_file("wfx/gaussian_water_sto3g_hf.wfx"));
  const Wavefunction plain = read_wavefunction_text(water, "water.wfx").model;
  std::string text = replaced(water, "<Molecular Orbital Spin Types>\nAlpha and Beta\nAlpha and Beta\nAlpha and Beta\nAlpha and Beta",
                              "<Molecular Orbital Spin Types>\nAlpha\nAlpha\nBeta\nBeta");
  text = replaced(text, "<Energy = T + Vne + Vee + Vnn>",
                  "<Additional Electron Density Function (EDF)>\n<Number of EDF Primitives>\n 1\n"
                  "</Number of EDF Primitives>\n<EDF Primitive Centers>\n 1\n</EDF Primitive Centers>\n"
                  "<EDF Primitive Types>\n 1\n</EDF Primitive Types>\n<EDF Primitive Exponents>\n 10.0\n"
                  "</EDF Primitive Exponents>\n<EDF Primitive Coefficients>\n 1.0\n</EDF Primitive Coefficients>\n"
                  "</Additional Electron Density Function (EDF)>\n<Energy = T + Vne + Vee + Vnn>");
  const Read read = read_wavefunction_text(text, "orca.wfx");
  const Wavefunction& m = read.model;
  EXPECT_FALSE(m.has_beta());
  ASSERT_EQ(m.orbitals.size(), plain.orbitals.size());
  EXPECT_EQ(m.basis_size, plain.basis_size);
  for (std::size_t k = 0; k < m.orbitals.size(); ++k) EXPECT_EQ(m.orbitals[k].coefficients, plain.orbitals[k].coefficients);
  std::string notes;
  for (const Message& n : read.messages) notes += n.text + "\n";
  EXPECT_NE(notes.find("labelled Alpha or Beta hold two electrons"), std::string::npos) << notes;
  EXPECT_NE(notes.find("EDF block (a core density of 1 primitives) is left out"), std::string::npos) << notes;
}

// The counts a wfx file declares are those its orbitals and nuclei bear.
TEST(WfxReader, RefusesCountsThatTheOrbitalsDoNotBear) {
  const std::string water = smeartest::read_file(formats_file("wfx/gaussian_water_sto3g_hf.wfx"));
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"electrons", replaced(water, "<Number of Electrons>\n10\n", "<Number of Electrons>\n12\n"),
       "<Number of Electrons> is 12, but the orbitals hold 10.0"},
      {"alpha electrons", replaced(water, "<Number of Alpha Electrons>\n5\n", "<Number of Alpha Electrons>\n6\n"),
       "6 alpha and 5 beta electrons are not the 10 of <Number of Electrons>"},
      {"an orbital numbered twice", replaced(water, "<MO Number>\n1\n", "<MO Number>\n2\n"), "orbital 1 is numbered 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.text, water);
    try {
      read_wavefunction_text(c.text, "bad.wfx");
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.says), std::string::npos) << e.what();
    }
  }
  // A net charge that disagrees is said, not refused (ORCA writes 0 for an anion).
  const Read anion =
      read_wavefunction_text(replaced(water, "<Net Charge>\n0.00000000000000E+000\n", "<Net Charge>\n1.0\n"), "q.wfx");
  std::string notes;
  for (const Message& n : anion.messages) notes += n.text + "\n";
  EXPECT_NE(notes.find("<Net Charge> is 1.0, but the nuclei (10) and 10 electrons make 0"), std::string::npos) << notes;
}

// Recognition by content: the name says nothing.
TEST(FormatTable, KnowsAFileByItsFirstLines) {
  const std::string fchk = smeartest::read_file(formats_file("fchk/gaussian_h2o_sto3g.fchk"));
  const std::string wfx = smeartest::read_file(formats_file("wfx/orca_f_ref.wfx"));
  EXPECT_EQ(read_wavefunction_text(fchk, "x.molden").model.format, "fchk");
  EXPECT_EQ(read_wavefunction_text(wfx, "x.fchk").model.format, "wfx");
  EXPECT_EQ(read_wavefunction_text("[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n\n"
                                   "[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 1.0\n 1 1.0\n",
                                   "x.wfn")
                .model.format,
            "molden");
}

// A record's head line: the name in 43 columns, the type, the rest.
std::string record_line(const std::string& name, char type, const std::string& rest) {
  std::string line = name;
  line.resize(43, ' ');
  return line + type + "   " + rest;
}

// The text with the line that begins with `start` replaced (or removed, when `by` is empty).
std::string with_line(std::string text, const std::string& start, const std::string& by) {
  const std::size_t at = text.rfind("\n" + start) + 1;
  const std::size_t end = text.find('\n', at) + 1;
  return text.replace(at, end - at, by.empty() ? "" : by + "\n");
}

// Counts are checked against the file and each other before any arithmetic or room is
// made from them: each fault ends with its own message, never an overflow (the sanitizer
// build aborts on one) nor memory taken for values that are not there.
TEST(FchkReader, RefusesCountsThatTheFileDoesNotBear) {
  const std::string real = smeartest::read_file(formats_file("fchk/gaussian_water_sto3g_hf_g03.fchk"));
  const auto scalar = [&](const std::string& text, const char* name, const std::string& value) {
    return with_line(text, name, record_line(name, 'I', value));
  };
  const std::string no_spin_counts =
      with_line(with_line(real, "Number of alpha electrons", ""), "Number of beta electrons", "");
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"count beyond a long long", with_line(real, "Atomic numbers", record_line("Atomic numbers", 'I', "N=99999999999999999999")),
       "\"Atomic numbers\" declares more values than any file holds"},
      {"text count near the largest",
       with_line(real, "Atomic numbers", record_line("Title", 'C', "N= 9223372036854775807") + "\n" +
                                             record_line("Atomic numbers", 'I', "N=           3")),
       "\"Title\" declares 9223372036854775807 values, more than the rest of the file"},
      {"10^12 reals", with_line(real, "Nuclear charges", record_line("Nuclear charges", 'R', "N= 1000000000000")),
       "\"Nuclear charges\" declares 1000000000000 values, more than the rest of the file"},
      {"a value beyond a long long",
       with_line(real, "Atomic numbers", record_line("Atomic numbers", 'I', "N=           3") +
                                             "\n 99999999999999999999"),
       "a whole number out of range in \"Atomic numbers\""},
      {"electrons beyond the orbitals", scalar(no_spin_counts, "Number of electrons", "9223372036854775807"),
       "\"Number of electrons\" is 9223372036854775807: more than 7 orbitals hold"},
      {"negative electrons", scalar(no_spin_counts, "Number of electrons", "-9223372036854775808"),
       "\"Number of electrons\" is -9223372036854775808: negative"},
      {"multiplicity beyond the electrons", scalar(no_spin_counts, "Multiplicity", "9223372036854775807"),
       "multiplicity 9223372036854775807 is not one of 10 electrons"},
      {"multiplicity of the wrong parity", scalar(no_spin_counts, "Multiplicity", "2"),
       "multiplicity 2 is not one of 10 electrons"},
      {"negative alpha electrons", scalar(real, "Number of alpha electrons", "-9223372036854775808"),
       "-9223372036854775808 alpha and 5 beta electrons do not fit in 7 orbitals"},
      {"electrons not alpha and beta", scalar(real, "Number of electrons", "12"),
       "\"Number of electrons\" is 12, but 5 alpha and 5 beta electrons make 10"},
      {"charge beyond the nuclei", scalar(real, "Charge", "-9223372036854775808"),
       "\"Charge\" is -9223372036854775808, but the nuclei hold 10 and the file counts 10 electrons"},
      {"more electrons than the charge leaves", scalar(real, "Charge", "2"),
       "\"Number of electrons\" is 10, more than the nuclear charges (10) less the charge (2) leave"},
      {"a count as an empty array",
       with_line(real, "Number of basis functions", record_line("Number of basis functions", 'I', "N=           0")),
       "\"Number of basis functions\" is not one whole number"},
      {"a count as a real", with_line(real, "Number of basis functions", record_line("Number of basis functions", 'R', "7.0")),
       "\"Number of basis functions\" is not one whole number"},
      {"cut inside its last number", real.substr(0, real.size() - 2),
       "without a line end: cut short?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_fchk_text(c.text, "bad.fchk");
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_NE(e.message().find(c.says), std::string::npos) << e.what();
      EXPECT_GT(e.line(), 0);
    }
  }
  // The file as written, and without its last line end only after a whole record, reads.
  EXPECT_NO_THROW(read_fchk_text(real, "real.fchk"));
  EXPECT_NO_THROW(read_fchk_text(real + "   ", "spaces.fchk"));
}

// Every bad file of each format fails with an Error that names it and one of its lines.
TEST(FormatBadFiles, EveryOneFailsAtALine) {
  for (const char* folder : {"fchk", "wfx", "wfn"}) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(smeartest::test_data(std::string("bad/") + folder))) {
      const std::string f = e.path().string();
      SCOPED_TRACE(f);
      ++files;
      try {
        const Wavefunction m = read_wavefunction(f).model;
        ADD_FAILURE() << "read as " << m.format;
      } catch (const Error& err) {
        EXPECT_EQ(err.file(), f);
        EXPECT_GT(err.line(), 0);
        EXPECT_FALSE(err.message().empty());
      }
    }
    EXPECT_GE(files, 10u) << folder;
  }
}

}  // namespace
