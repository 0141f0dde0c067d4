// smearcube's natural orbitals and static-correlation indices: real CASSCF and UHF files
// against an independent numpy computation (tests/data/natural/reference.txt), the
// indices' formulas on occupations with known answers, and where the natural orbitals
// come from.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/natural_orbitals.h"
#include "formats/molden/molden_reader.h"
#include "job_dir.h"
#include "tool/pipeline.h"

using namespace smear::cube;
using smeartest::test_data;

namespace {

// One file's block of reference.txt.
struct Reference {
  std::string file;  // relative to tests/data/natural
  std::string source;
  int electrons = 0;
  std::vector<double> occupations;
  double n_d = 0, n_u = 0, n_u_nl = 0;
  std::optional<double> y0, y1;
  double i_nd = 0, i_d = 0, i_t = 0;
};
void PrintTo(const Reference& r, std::ostream* os) { *os << r.file; }

std::vector<Reference> references() {
  std::vector<Reference> all;
  std::ifstream in(test_data("natural/reference.txt"));
  const auto y = [](const std::string& w) { return w == "null" ? std::optional<double>() : std::stod(w); };
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "file") {
      all.emplace_back();
      words >> all.back().file;
      continue;
    }
    if (all.empty()) continue;
    Reference& r = all.back();
    if (key == "source") {
      std::getline(words >> std::ws, r.source);
    } else if (key == "electrons") {
      words >> r.electrons;
    } else if (key == "occupations") {
      for (double v; words >> v;) r.occupations.push_back(v);
    } else if (key == "n_d") {
      words >> r.n_d;
    } else if (key == "n_u") {
      words >> r.n_u;
    } else if (key == "n_u_nl") {
      words >> r.n_u_nl;
    } else if (key == "i_nd") {
      words >> r.i_nd;
    } else if (key == "i_d") {
      words >> r.i_d;
    } else if (key == "i_t") {
      words >> r.i_t;
    } else if (key == "y") {
      std::string a, b;
      words >> a >> b;
      r.y0 = y(a);
      r.y1 = y(b);
    }
  }
  return all;
}

std::string name_of(const std::string& file) {
  std::string n;
  for (char c : file.substr(file.rfind('/') + 1)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

class NaturalReferenceTest : public ::testing::TestWithParam<Reference> {};

// The whole run (read, repair, weights, analysis) gives numpy's natural occupations and
// indices: within 1e-6 where the file gives the occupations (they are its digits), 1e-5
// where they are eigenvalues of the unrestricted density; a closed shell exactly 0.
TEST_P(NaturalReferenceTest, MatchesNumpy) {
  const Reference& ref = GetParam();
  Options o;
  o.input = test_data("natural/" + ref.file);
  o.write_cube = false;
  const RunReport r = run_pipeline(o);
  ASSERT_TRUE(r.natural_orbitals);
  const NaturalOrbitalReport& n = *r.natural_orbitals;
  EXPECT_EQ(n.source, ref.source);
  EXPECT_EQ(n.electrons, ref.electrons);
  const double tolerance = ref.source == "unrestricted density" ? 1e-5 : 1e-6;
  ASSERT_EQ(n.occupations.size(), ref.occupations.size());
  for (std::size_t k = 0; k < n.occupations.size(); ++k) EXPECT_NEAR(n.occupations[k], ref.occupations[k], tolerance) << k;
  EXPECT_NEAR(n.n_d, ref.n_d, tolerance);
  EXPECT_NEAR(n.n_u, ref.n_u, tolerance);
  EXPECT_NEAR(n.n_u_nl, ref.n_u_nl, tolerance);
  // numpy's y_i follow the formula; a doublet has no diradical character to give.
  if (ref.electrons % 2 != 0) {
    EXPECT_FALSE(n.y0 || n.y1);
    return;
  }
  ASSERT_EQ(n.y0.has_value(), ref.y0.has_value());
  ASSERT_EQ(n.y1.has_value(), ref.y1.has_value());
  if (ref.y0) {
    EXPECT_NEAR(*n.y0, *ref.y0, tolerance);
  }
  if (ref.y1) {
    EXPECT_NEAR(*n.y1, *ref.y1, tolerance);
  }
  // Matito's, from the natural spin orbitals (each spin's own in two sets).
  EXPECT_NEAR(n.i_nd, ref.i_nd, tolerance);
  EXPECT_NEAR(n.i_d, ref.i_d, tolerance);
  EXPECT_NEAR(n.i_t, ref.i_t, tolerance);
  if (ref.source == "closed shell") {
    EXPECT_EQ(n.n_d, 0.0);
    EXPECT_EQ(n.n_u, 0.0);
    EXPECT_EQ(n.n_u_nl, 0.0);
    EXPECT_EQ(n.y0, 0.0);
  }
  EXPECT_TRUE(r.messages.empty()) << r.messages.front().text;
}

INSTANTIATE_TEST_SUITE_P(Files, NaturalReferenceTest, ::testing::ValuesIn(references()),
                         [](const auto& info) { return name_of(info.param.file); });

TEST(NaturalReference, CoversTheFiles) {
  const std::vector<Reference> all = references();
  ASSERT_EQ(all.size(), 12u);
  std::map<std::string, int> sources;
  for (const Reference& r : all) ++sources[r.source];
  EXPECT_EQ(sources["file"], 4);
  EXPECT_EQ(sources["unrestricted density"], 7);
  EXPECT_EQ(sources["closed shell"], 1);
}

// What the cases come to: H2 stretched to 3 Angstrom far from a closed shell,
// at 0.74 near one (CASSCF), and the broken-symmetry UHF more so than CASSCF.
TEST(NaturalReference, StretchedHydrogen) {
  std::map<std::string, Reference> by;
  for (const Reference& r : references()) by[r.file] = r;
  const Reference& cas = by.at("openmolcas/h2_3.00.rasscf.molden");
  const Reference& uhf = by.at("psi4/h2_3.00_uhf.molden");
  const Reference& near = by.at("openmolcas/h2_0.74.rasscf.molden");
  EXPECT_GT(cas.n_u, 1.7);
  EXPECT_GT(uhf.n_u, cas.n_u);
  EXPECT_GT(*uhf.y0, 0.85);
  EXPECT_LT(near.n_u, 0.05);
  EXPECT_LT(*near.y0, 1e-3);
}

// ---------------------------------------------------------------------------------
// The indices' formulas.

struct IndexCase {
  const char* name;
  std::vector<double> occupations;  // descending
  int electrons;
  double n_d, n_u, n_u_nl;
  std::optional<double> y0, y1;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class CorrelationIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(CorrelationIndexTest, Formulas) {
  const IndexCase& c = GetParam();
  const CorrelationIndices i = correlation_indices(c.occupations, c.electrons);
  EXPECT_DOUBLE_EQ(i.n_d, c.n_d);
  EXPECT_DOUBLE_EQ(i.n_u, c.n_u);
  EXPECT_DOUBLE_EQ(i.n_u_nl, c.n_u_nl);
  ASSERT_EQ(i.y0.has_value(), c.y0.has_value());
  ASSERT_EQ(i.y1.has_value(), c.y1.has_value());
  if (c.y0) {
    EXPECT_DOUBLE_EQ(*i.y0, *c.y0);
  }
  if (c.y1) {
    EXPECT_DOUBLE_EQ(*i.y1, *c.y1);
  }
}

// T = (n_HONO - n_LUNO) / 2: 1.5 and 0.5 give T = 1/2, y = 1 - 1 / (5/4) = 1/5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorrelationIndexTest,
    ::testing::Values(IndexCase{"closed_shell", {2, 2, 0, 0}, 4, 0, 0, 0, 0.0, 0.0},
                      IndexCase{"twisted_ethylene_pair", {2, 1, 1, 0}, 4, 2, 2, 2, 1.0, 0.0},
                      IndexCase{"half_broken_pair", {2, 1.5, 0.5, 0}, 4, 1.5, 1.0, 2 * 0.5625, 0.2, 0.0},
                      IndexCase{"no_second_pair", {1.5, 0.5}, 2, 1.5, 1.0, 2 * 0.5625, 0.2, std::nullopt},
                      IndexCase{"no_hono", {1, 0}, 1, 1, 1, 1, std::nullopt, std::nullopt},
                      IndexCase{"no_luno", {2, 2}, 4, 0, 0, 0, std::nullopt, std::nullopt},
                      // Above 2 (noise in a CI density): min(n, 2 - n) goes negative.
                      IndexCase{"above_two", {2.25, 0}, 2, -0.5625, -0.25, 0.31640625, 1.0 - 2.25 / (1 + 1.265625),
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Matito's indices of H2 at 3 Angstrom (CASSCF(2,2)) by the paper's formulas from the
// occupations the file writes, each natural orbital holding n/2 of either spin; and one
// determinant's indices are 0 where N_D is not: the broken-symmetry UHF (its spin natural
// orbitals are full or empty), a restricted open shell written as one set (2, 1, 0).
TEST(MatitoIndices, OfStretchedHydrogenAndOfDeterminants) {
  Options o;
  o.write_cube = false;
  o.input = test_data("natural/openmolcas/h2_3.00.rasscf.molden");
  const RunReport cas = run_pipeline(o);
  ASSERT_TRUE(cas.natural_orbitals);
  double i_nd = 0, i_d = 0, i_t = 0;
  for (double n : {1.14672, 0.85328}) {  // the file's Occup= lines
    const double m = n / 2;                // per spin orbital, two of them
    i_nd += 2 * 0.5 * m * (1 - m);
    i_d += 2 * 0.25 * (std::sqrt(m * (1 - m)) - 2 * m * (1 - m));
    i_t += 2 * 0.25 * std::sqrt(m * (1 - m));
  }
  EXPECT_NEAR(cas.natural_orbitals->i_nd, i_nd, 1e-12);
  EXPECT_NEAR(cas.natural_orbitals->i_d, i_d, 1e-12);
  EXPECT_NEAR(cas.natural_orbitals->i_t, i_t, 1e-12);
  EXPECT_NEAR(i_nd + i_d, i_t, 1e-15);
  EXPECT_GT(i_nd, 50 * i_d);  // a stretched bond: nondynamic

  o.input = test_data("natural/psi4/h2_3.00_uhf.molden");
  const RunReport uhf = run_pipeline(o);
  ASSERT_TRUE(uhf.natural_orbitals);
  EXPECT_GT(uhf.natural_orbitals->n_d, 1.9);
  EXPECT_EQ(uhf.natural_orbitals->i_nd, 0.0);
  EXPECT_EQ(uhf.natural_orbitals->i_d, 0.0);

  smeartest::JobDir job;
  job.write("rohf.molden",
            "[Atoms] AU\nH 1 1 0 0 0\nH 2 1 0 0 100\nH 3 1 0 0 200\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n\n2 0\n s 1 1.0\n"
            " 1.0 1.0\n\n3 0\n s 1 1.0\n 1.0 1.0\n\n[MO]\nEne= -0.6\nOccup= 2.0\n 1 1.0\nEne= -0.5\nOccup= 1.0\n 2 1.0\n"
            "Ene= 0.1\nOccup= 0.0\n 3 1.0\n");
  o.input = job.path("rohf.molden");
  const RunReport rohf = run_pipeline(o);
  ASSERT_TRUE(rohf.natural_orbitals);
  EXPECT_EQ(rohf.natural_orbitals->n_d, 1.0);
  EXPECT_EQ(rohf.natural_orbitals->i_t, 0.0);
}

// Occupations a few ulps past 0 or 1 (a diagonalised density's rounding) are full or
// empty: no NaN from the square root, no noise that it magnifies; 1/2 is purely
// nondynamic.
TEST(MatitoIndices, EdgesOfTheOccupations) {
  const MatitoIndices edge = matito_indices({1.0 + 1e-13, 1e-13, -1e-14, 1.0 - 1e-12}, 1.0);
  EXPECT_EQ(edge.i_t, 0.0);
  EXPECT_EQ(edge.i_d, 0.0);
  const MatitoIndices half = matito_indices({0.5, 0.5}, 2.0);
  EXPECT_DOUBLE_EQ(half.i_nd, 0.5);
  EXPECT_DOUBLE_EQ(half.i_t, 0.5);
  EXPECT_DOUBLE_EQ(half.i_d, 0.0);
  // Within the noise a file's orthonormality allows, an occupation is full.
  EXPECT_EQ(matito_indices({1.0 - 1e-8}, 1.0, 1e-7).i_t, 0.0);
  EXPECT_GT(matito_indices({1.0 - 1e-8}, 1.0).i_t, 0.0);
}

// ---------------------------------------------------------------------------------
// Where the natural orbitals come from.

// Two 1s functions (exponent 1) 1.4 bohr apart, overlapping by exp(-0.98), each an
// orbital holding one electron: P is the unit matrix, and S^1/2 P S^1/2 = S has the
// eigenvalues 1 + S12 and 1 - S12. The orbitals are no natural orbitals of their density.
TEST(NaturalOrbitals, DiagonalisesADensityThatIsNotDiagonalInTheOrbitals) {
  const Wavefunction m = read_molden_text(
      "[Atoms] AU\nH 1 1 0 0 0\nH 2 1 0 0 1.4\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n\n2 0\n s 1 1.0\n 1.0 1.0\n\n"
      "[MO]\nEne= -0.5\nOccup= 1.0\n 1 1.0\nEne= -0.4\nOccup= 1.0\n 2 1.0\n").model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const double s12 = std::exp(-0.98);
  const std::optional<NaturalOrbitals> no = natural_orbitals(m, file_occupations(m), s, s12);
  ASSERT_TRUE(no);
  EXPECT_EQ(no->source, "file");
  ASSERT_EQ(no->notes.size(), 1u);
  EXPECT_NE(no->notes[0].find("not diagonal in the file's orbitals within 1e-06"), std::string::npos) << no->notes[0];
  ASSERT_EQ(no->occupations.size(), 2u);
  EXPECT_NEAR(no->occupations[0], 1 + s12, 1e-12);
  EXPECT_NEAR(no->occupations[1], 1 - s12, 1e-12);
  // The natural orbitals are orthonormal and give the density back.
  const Matrix& c = no->coefficients;
  ASSERT_EQ(c.cols(), 2);
  EXPECT_LT((c.transpose() * s * c - Matrix::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
  const Matrix p = c * Eigen::Vector2d(no->occupations[0], no->occupations[1]).asDiagonal() * c.transpose();
  EXPECT_LT((p - Matrix::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
}

// A set of orthonormal orbitals is taken as written, the file's digits kept.
TEST(NaturalOrbitals, TakesOrthonormalOrbitalsAsWritten) {
  const Wavefunction m = read_molden_text(
      "[Atoms] AU\nH 1 1 0 0 0\nH 2 1 0 0 100\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n\n2 0\n s 1 1.0\n 1.0 1.0\n\n"
      "[MO]\nEne= -0.4\nOccup= 0.3\n 1 1.0\nEne= -0.5\nOccup= 1.7\n 2 1.0\n").model;
  const std::optional<NaturalOrbitals> no = natural_orbitals(m, file_occupations(m), Basis(m).overlap(), 0.0);
  ASSERT_TRUE(no);
  EXPECT_EQ(no->source, "file");
  EXPECT_TRUE(no->notes.empty());
  EXPECT_EQ(no->occupations, (std::vector<double>{1.7, 0.3}));
  ASSERT_EQ(no->coefficients.cols(), 2);
  EXPECT_EQ(no->coefficients(1, 0), 1.0);  // the orbital of 1.7 first
  EXPECT_EQ(no->coefficients(0, 1), 1.0);
}

// FOD weights (as smearix writes them: the deepest orbital without weight) have no
// natural orbitals; the hydrogen atom's empty beta 1s below its alpha 1s does not make
// its occupations weights; a natural-orbital file with its occupations in the energy
// slot (Psi4) has natural orbitals, not weights.
TEST(NaturalOrbitals, NoneOfFodWeights) {
  const char* weights =
      "[Atoms] AU\nN 1 7 0 0 0\n[GTO]\n1 0\n s 1 1.0\n 4.0 1.0\n s 1 1.0\n 2.0 1.0\n\n"
      "[MO]\nEne= -1.0\nOccup= 0.0\n 1 1.0\nEne= -0.1\nOccup= 0.3\n 2 1.0\n";
  const Wavefunction fod = read_molden_text(weights).model;
  EXPECT_FALSE(natural_orbitals(fod, file_occupations(fod), Basis(fod).overlap(), 0.0));

  for (const char* file : {"molden/h_atom.molden", "natural/psi4/h2_3.00_uhf_no.molden"}) {
    Options o;
    o.input = test_data(file);
    o.write_cube = false;
    const RunReport r = run_pipeline(o);
    EXPECT_TRUE(r.natural_orbitals) << file;
    EXPECT_EQ(message_count(r, Severity::warning), 0u) << message_lines(r, Severity::warning).front();
  }
}

// The natural orbitals are those of the file's occupations when --fod puts FOD weights
// in their place, also where the weights stage splits one set of orbitals into spins
// (a restricted open shell): NWChem's ROHF doublet of OH has one singly occupied orbital.
TEST(NaturalOrbitals, OfTheFileUnderFodWeights) {
  Options o;
  o.input = test_data("molden/producers/nwchem/oh_rohf.molden");
  o.write_cube = false;
  o.density = DensityKind::odd;
  const RunReport plain = run_pipeline(o);
  o.fod_temperature = 5000;
  const RunReport fod = run_pipeline(o);
  ASSERT_TRUE(plain.natural_orbitals);
  ASSERT_TRUE(fod.natural_orbitals);
  EXPECT_TRUE(fod.fod);
  EXPECT_EQ(fod.unpaired, 1);
  EXPECT_EQ(plain.natural_orbitals->occupations, fod.natural_orbitals->occupations);
  EXPECT_EQ(plain.natural_orbitals->n_u, 1.0);
  EXPECT_EQ(fod.natural_orbitals->n_u, 1.0);
  // The odd-electron density is the singly occupied orbital: one electron.
  ASSERT_EQ(fod.populations.back().density, DensityKind::odd);
  EXPECT_NEAR(fod.populations.back().mulliken_sum, 1.0, 1e-9);
}

}  // namespace
