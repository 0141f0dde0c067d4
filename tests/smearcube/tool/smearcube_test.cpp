// smearcube's library: molden reader, analytic overlap, populations, the density on a
// grid and the cube writer, against closed forms and the real molden fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "model/basis.h"
#include "output/cube_file.h"
#include "grid/grid.h"
#include "job_dir.h"
#include "formats/line_source.h"
#include "formats/molden/molden_reader.h"
#include "analysis/populations.h"

using namespace smear::cube;

namespace {

std::string fixture(const std::string& name) { return smeartest::test_data("molden/" + name); }

// directory_iterator gives entries in no fixed order, so the names are sorted before they are
// returned. That lets a test compare the result with an exact list, and any leftover file beside
// the expected one makes the comparison fail.
std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the density values in grid order (slab by slab, the last index fastest) and
// checks that the slabs arrive in order.
class KeepValues : public SlabSink {
 public:
  // The text is the raw bytes of the doubles, eight per value, with no decimal step. Values that
  // went through format and write are therefore bit for bit the ones computed, which the exact
  // comparisons between runs further down depend on.
  void format(const std::vector<double>& values, std::string& text) const override {
    text.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  }
  // The inverse of format: the text length divided by sizeof(double) is the number of values in
  // the slab. Appending gives grid order only because slabs come as 0, 1, 2, ..., so the running
  // count is compared with the index on each call.
  void write(std::size_t slab, const std::string& text) override {
    EXPECT_EQ(slab, slabs);
    ++slabs;
    const double* v = reinterpret_cast<const double*>(text.data());
    values.insert(values.end(), v, v + text.size() / sizeof(double));
  }
  std::vector<double> values;
  std::size_t slabs = 0;
};

// One atom at `where` carrying `shells`; d, f and g shells spherical when `spherical`.
Wavefunction one_atom(std::vector<Shell> shells, bool spherical, Vec3 where = {0.3, -0.2, 0.1}) {
  Wavefunction m;
  m.atoms.push_back(Atom{"X", 0, where});
  // These three flags describe the molecule as a whole, while each shell also carries its own
  // flag, set in the loop. The two have to agree for d, f and g.
  m.spherical_d = m.spherical_f = m.spherical_g = spherical;
  // The order inside the loop matters: size() depends on l and on the spherical flag, so the flag
  // is set before the size is added, and first takes the running total before it grows. An s shell
  // followed by a spherical d shell gets first = 0 and 1 and a basis size of 1 + 5 = 6. The test l
  // >= 2 also makes h shells spherical, and leaves s and p alone.
  for (Shell& s : shells) {
    s.atom = 0;
    s.spherical = spherical && s.l >= 2;
    s.first = m.basis_size;
    m.basis_size += s.size();
    m.shells.push_back(s);
  }
  return m;
}

// Fills in what belongs to the contraction alone. The atom, the spherical flag and the position in
// the basis are left for one_atom, which knows the shells that come before. Exponents and
// coefficients are matched by index, so both lists need the same length.
Shell shell(int l, std::vector<double> exponents, std::vector<double> coefficients) {
  Shell s;
  s.l = l;
  s.exponents = std::move(exponents);
  s.coefficients = std::move(coefficients);
  return s;
}

// ---------------------------------------------------------------------------------
// The real fixtures.

struct FixtureCase {
  const char* file;
  std::size_t basis_size;
  std::vector<std::vector<std::size_t>> equivalent_atoms;  // 0-based, symmetry-equivalent
};
// GoogleTest finds this function by argument-dependent lookup and prints a failing parameter with
// it. Without it the report would show the bytes of the struct instead of the file name.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class SmearcubeFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Orbitals read from a file are orthonormal only under the overlap of the functions they were
// expanded in. A wrong order, sign or normalisation of functions in the reader or in Basis
// therefore shows up here as an error far above 1e-6.
TEST_P(SmearcubeFixtureTest, OrbitalsAreOrthonormalUnderTheComputedOverlap) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  const Basis basis(m);
  ASSERT_EQ(m.basis_size, GetParam().basis_size);
  ASSERT_EQ(basis.size(), GetParam().basis_size);
  const Matrix s = basis.overlap();
  EXPECT_LT(orthonormality_error(m, s, Spin::alpha), 1e-6);
  if (m.has_beta()) {
    EXPECT_LT(orthonormality_error(m, s, Spin::beta), 1e-6);
  }
}

// Mulliken (tr PS) and Loewdin (tr S^1/2 P S^1/2) populations both count the electrons
// of the density, in total and per spin.
TEST_P(SmearcubeFixtureTest, PopulationsAddUpToTheOrbitalSum) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const Matrix root = symmetric_root(s);
  // The separate spin channels are checked only when the file has beta orbitals. Otherwise the
  // orbitals hold no beta occupation, and the sum by spin below would have nothing to compare the
  // beta channel with.
  std::vector<Channel> channels = {Channel::both};
  if (m.has_beta()) channels.insert(channels.end(), {Channel::alpha, Channel::beta});
  for (Channel c : channels) {
    // The filter below compares two truth values: for the beta channel and a beta orbital both
    // sides are false, so they are equal and the occupation counts. For Channel::both the first
    // condition already accepts the orbital.
    double orbital_sum = 0.0;
    for (const Orbital& o : m.orbitals)
      if (c == Channel::both || (c == Channel::alpha) == (o.spin == Spin::alpha)) orbital_sum += o.occupation;
    // tr PS is the sum over orbitals of occupation times the orbital's norm under S, so it equals
    // the sum of occupations when the norms are 1. The Loewdin trace is the same number because
    // the root multiplied by itself gives S.
    const FunctionPopulations p = populations(density_matrix(m, c), s, root);
    ASSERT_EQ(p.mulliken.size(), m.basis_size);
    ASSERT_EQ(p.loewdin.size(), m.basis_size);
    const double mulliken = std::accumulate(p.mulliken.begin(), p.mulliken.end(), 0.0);
    const double loewdin = std::accumulate(p.loewdin.begin(), p.loewdin.end(), 0.0);
    EXPECT_NEAR(mulliken, orbital_sum, 1e-8) << "channel " << static_cast<int>(c);
    EXPECT_NEAR(loewdin, orbital_sum, 1e-8) << "channel " << static_cast<int>(c);
  }
}

// Functions are attributed to the atom of their shell: symmetry-equivalent atoms of the
// molecule end up with the same populations.
// From the orbitals directly, the populations are those of the density matrix.
TEST_P(SmearcubeFixtureTest, OrbitalPopulationsEqualThoseOfTheDensityMatrix) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const Matrix root = symmetric_root(s);
  // The spin channels are included for files without beta orbitals as well: two routes to the same
  // numbers are compared here, so no sum of occupations by spin is needed.
  for (Channel c : {Channel::alpha, Channel::beta, Channel::both}) {
    const FunctionPopulations p = populations(density_matrix(m, c), s, root);
    const FunctionPopulations q = orbital_populations(m, c, s, root);
    ASSERT_EQ(q.mulliken.size(), p.mulliken.size());
    ASSERT_EQ(q.loewdin.size(), p.loewdin.size());
    // Compared function by function, since totals could agree while charge has moved from one
    // function to another.
    for (std::size_t f = 0; f < p.mulliken.size(); ++f) {
      EXPECT_NEAR(q.mulliken[f], p.mulliken[f], 1e-12) << "function " << f;
      EXPECT_NEAR(q.loewdin[f], p.loewdin[f], 1e-12) << "function " << f;
    }
  }
}

// OpenBLAS and Eigen give the same overlap root, orthonormality and populations.
TEST_P(SmearcubeFixtureTest, BlasAndEigenAgree) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  struct Result {
    Matrix root;
    double orthonormality;
    FunctionPopulations p;
  };
  // Both runs take the same inputs and differ only in the library setting in force when the lambda
  // is called. The root is computed first because the populations use it, so a difference in the
  // root also reaches them.
  auto compute = [&] {
    const Matrix root = symmetric_root(s);
    return Result{root, orthonormality_error(m, s, Spin::alpha), orbital_populations(m, Channel::both, s, root)};
  };
  // A threshold of 1 asks for the library at the smallest matrix size, and false means that it
  // could not be loaded. The setting outlives the test, so 200 is put back on the skip path as
  // well as on the normal one.
  if (!use_blas_from(1)) {
    use_blas_from(200);
    GTEST_SKIP() << "libopenblas.so.0 cannot be loaded";
  }
  const Result blas = compute();
  // This threshold is far above the largest basis among the fixtures, 114 functions, so the second
  // run stays with Eigen. The 200 is restored before the checks, whatever their outcome.
  use_blas_from(1000000);
  const Result eigen = compute();
  use_blas_from(200);
  EXPECT_LT((blas.root - eigen.root).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_NEAR(blas.orthonormality, eigen.orthonormality, 1e-12);
  for (std::size_t f = 0; f < blas.p.mulliken.size(); ++f) {
    EXPECT_NEAR(blas.p.mulliken[f], eigen.p.mulliken[f], 1e-12) << "function " << f;
    EXPECT_NEAR(blas.p.loewdin[f], eigen.p.loewdin[f], 1e-12) << "function " << f;
  }
}

// The analysis calls the library from several threads at once (the orthonormality
// beside the populations, the blocks of a product): every call gives what it gives alone.
TEST(SmearcubeBlas, CallsFromSeveralThreadsAtOnceAgree) {
  const Wavefunction m = read_molden(fixture("benzene.molden")).model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  if (!use_blas_from(1)) {
    use_blas_from(200);
    GTEST_SKIP() << "libopenblas.so.0 cannot be loaded";
  }
  // The reference values are computed on this thread alone, before any other thread starts. The
  // root is also kept as the value that the even threads compare with.
  const Matrix root = symmetric_root(s);
  const double error = orthonormality_error(m, s, Spin::alpha);
  // Each thread counts its mismatches in its own element, so the counters need no lock. The vector
  // must keep its size while the threads run, and it is read only after they have been joined.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running. The rest is captured by reference and outlives the threads, which are joined
    // in this function.
    pool.emplace_back([&, t] {
      // The four even threads take roots and the four odd ones take orthonormality errors, so
      // different operations overlap in time. The comparison is exact, without a tolerance: a call
      // disturbed by another thread counts even if it changes only the last digit.
      for (int i = 0; i < 30; ++i) {
        if (t % 2 == 0) wrong[t] += symmetric_root(s) != root;
        else wrong[t] += orthonormality_error(m, s, Spin::alpha) != error;
      }
    });
  }
  // The join comes before the threshold is changed, so that no thread is still calculating when
  // the setting moves from 1 to 200.
  for (std::thread& t : pool) t.join();
  use_blas_from(200);
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST_P(SmearcubeFixtureTest, EquivalentAtomsGetEqualPopulations) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const FunctionPopulations p = populations(density_matrix(m, Channel::both), s, symmetric_root(s));
  // One sum per atom, starting from zero, in the order of the atoms in the file.
  std::vector<double> mulliken(m.atoms.size(), 0.0), loewdin(m.atoms.size(), 0.0);
  // The populations are indexed by basis function, so each shell's range, from shell_first over
  // shell_size functions, is added to the atom that the shell sits on. A shell attributed to the
  // wrong atom would break the symmetry checked below.
  for (std::size_t sh = 0; sh < basis.shell_count(); ++sh) {
    for (std::size_t f = basis.shell_first(sh); f < basis.shell_first(sh) + basis.shell_size(sh); ++f) {
      mulliken[basis.shell_atom(sh)] += p.mulliken[f];
      loewdin[basis.shell_atom(sh)] += p.loewdin[f];
    }
  }
  // The first atom of a group serves as the reference for the others and is compared with itself
  // once. A file without groups, such as the single atom, passes through without a check. The
  // message counts atoms from 1.
  for (const auto& group : GetParam().equivalent_atoms) {
    for (std::size_t a : group) {
      EXPECT_NEAR(mulliken[a], mulliken[group.front()], 1e-6) << "atom " << a + 1;
      EXPECT_NEAR(loewdin[a], loewdin[group.front()], 1e-6) << "atom " << a + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SmearcubeFixtureTest,
    ::testing::Values(FixtureCase{"h2_2p00.molden", 10, {{0, 1}}},
                      FixtureCase{"benzene.molden", 114, {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}},
                      FixtureCase{"ch3.molden", 29, {{1, 2, 3}}}, FixtureCase{"h_atom.molden", 5, {}},
                      FixtureCase{"h2o_cartesian.molden", 65, {{1, 2}}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so the name
      // is cut at the first dot: benzene.molden becomes benzene.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

// ---------------------------------------------------------------------------------
// Overlaps of single shells.

TEST(SmearcubeOverlap, SphericalShellsOnOneAtomAreOrthonormal) {
  // Different l on one centre are orthogonal only when d, f and g are true harmonics
  // (the Cartesian r^2 parts would overlap the s shell and each other).
  const Wavefunction m = one_atom({shell(0, {1.3, 0.4}, {0.6, 0.5}), shell(2, {1.7, 0.35}, {0.45, 0.7}),
                             shell(3, {2.1, 0.5}, {0.3, 0.8}), shell(4, {1.2, 0.45}, {0.55, 0.6}),
                             shell(5, {0.9, 0.3}, {0.4, 0.75})},
                            /*spherical=*/true);
  // The coefficients are not normalised as given. For normalised primitives, the s shell would
  // have the norm 0.36 + 0.25 + 2 * 0.6 * 0.5 * 0.781 = 1.08. The diagonal of ones expected below
  // therefore also requires Basis to normalise each contraction as a whole.
  const Basis basis(m);
  ASSERT_EQ(basis.size(), 1u + 5u + 7u + 9u + 11u);
  const Matrix s = basis.overlap();
  // There is one shell for each l, so the whole matrix has to be the identity: the diagonal tests
  // the norms, and the off-diagonal blocks test the orthogonality within and between shells.
  const double deviation = (s - Matrix::Identity(s.rows(), s.cols())).cwiseAbs().maxCoeff();
  EXPECT_LT(deviation, 1e-12) << s;
}

// Far from the origin the overlap of a shell with itself must not lose its digits to
// the cancellation of large coordinates (the fuzzer found an atom at 5.6e99 bohr whose
// f shell gave an infinite overlap).
TEST(SmearcubeOverlap, MoleculeFarFromTheOriginHasTheSameOverlap) {
  // All shells share one centre, so the exact overlap does not depend on where that centre lies.
  // Any difference between the two matrices is rounding error from the coordinates.
  const std::vector<Shell> shells = {shell(1, {0.8}, {1.0}), shell(2, {2.3, 0.6}, {0.5, 0.6}), shell(3, {1.4}, {1.0})};
  const Matrix near = Basis(one_atom(shells, true)).overlap();
  // The coordinates stay just inside the limit of 1e6 bohr that the reader enforces. Their squares
  // are near 1e12, where neighbouring doubles are about 1e-4 apart, so a formula that subtracts
  // such squares would miss the tolerance of 1e-12 by far.
  const Matrix far = Basis(one_atom(shells, true, {0.3, 9.9e5, -7.7e5})).overlap();
  // Finiteness is asserted first because a maximum taken over a matrix that contains NaN does not
  // reliably show it.
  ASSERT_TRUE(far.allFinite());
  EXPECT_LT((far - near).cwiseAbs().maxCoeff(), 1e-12);
}

// One-dimensional Gaussian moments <x^2n> in units that cancel in the normalised ratios:
// (2n-1)!!.
double moment(int n) {
  double r = 1.0;
  // Multiplies the odd numbers from 2n-1 down to 3. For n = 3 this gives 5 * 3 = 15 and for n = 4
  // it gives 7 * 5 * 3 = 105. For n = 0 and n = 1 the loop does not run and the result is 1, so a
  // direction that is absent from a product adds no factor.
  for (int k = 2 * n - 1; k > 1; k -= 2) r *= k;
  return r;
}

struct CartesianPair {
  const char* name;
  int l;
  // Powers of x, y and z in the two components. Each triple has to add up to l, otherwise it is
  // not found among the components of the shell.
  std::array<int, 3> a, b;
  double expected;
};
void PrintTo(const CartesianPair& c, std::ostream* os) { *os << c.name; }

class SmearcubeCartesianOverlapTest : public ::testing::TestWithParam<CartesianPair> {};

// Every Cartesian component has unit norm on its own, so components of one primitive
// overlap by ratios of Gaussian moments: <xx|yy> = 1/3, <xxx|xyy> = 1/sqrt(5), ...
TEST_P(SmearcubeCartesianOverlapTest, ComponentsOfOnePrimitive) {
  const CartesianPair c = GetParam();
  const Wavefunction m = one_atom({shell(c.l, {0.9}, {1.0})}, /*spherical=*/false);
  const Matrix s = Basis(m).overlap();
  const auto& comps = cartesian_components(c.l);
  // Looks the component up by its powers, so the test does not depend on the order of components
  // within a shell. A triple that is not there gives the number of components, which the two
  // assertions below catch before the matrix is read.
  const auto index = [&](const std::array<int, 3>& e) {
    return static_cast<Eigen::Index>(std::find(comps.begin(), comps.end(), e) - comps.begin());
  };
  ASSERT_LT(index(c.a), s.rows());
  ASSERT_LT(index(c.b), s.rows());
  EXPECT_NEAR(s(index(c.a), index(c.b)), c.expected, 1e-12);
  // The diagonal is checked for the whole shell: xx and xy both have norm 1 here, although the
  // same plain factor for both would leave their norms different.
  for (Eigen::Index i = 0; i < s.rows(); ++i) EXPECT_NEAR(s(i, i), 1.0, 1e-12) << "component " << i;
}

// Each expected value follows from adding the powers. For xxxx with xxyy the product is x^6 y^2,
// with moments 15 and 1, and the norms are 105 and 3 * 3, so the overlap is 15 / sqrt(945) =
// 0.488. Where the product has an odd power, as x^3 y for xx with xy, the integral vanishes by
// symmetry.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SmearcubeCartesianOverlapTest,
    ::testing::Values(
        CartesianPair{"xx_yy", 2, {2, 0, 0}, {0, 2, 0}, 1.0 / 3.0},
        CartesianPair{"xx_xy", 2, {2, 0, 0}, {1, 1, 0}, 0.0}, CartesianPair{"yz_xz", 2, {0, 1, 1}, {1, 0, 1}, 0.0},
        CartesianPair{"xxx_xyy", 3, {3, 0, 0}, {1, 2, 0}, 1.0 / std::sqrt(5.0)},
        CartesianPair{"xzz_xyy", 3, {1, 0, 2}, {1, 2, 0}, 1.0 / 3.0},
        CartesianPair{
            "xxxx_xxyy", 4, {4, 0, 0}, {2, 2, 0}, moment(3) * moment(1) / std::sqrt(moment(4) * moment(2) * moment(2))},
        CartesianPair{"xxyy_xxzz", 4, {2, 2, 0}, {2, 0, 2}, 1.0 / 3.0},
        CartesianPair{"x5_x3y2", 5, {5, 0, 0}, {3, 2, 0}, moment(4) * moment(1) / std::sqrt(moment(5) * moment(3) * moment(2))},
        CartesianPair{"x2yz2_y3z2", 5, {2, 1, 2}, {0, 3, 2}, moment(1) * moment(2) * moment(2) /
                                                             std::sqrt(moment(2) * moment(1) * moment(2) * moment(3) * moment(2))},
        CartesianPair{"x4y_xy4", 5, {4, 1, 0}, {1, 4, 0}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The spherical functions are the real solid harmonics, in the order m = 0, +1, -1,
// +2, -2, ... with the signs of the molden format: each function is a positive
// multiple of its polynomial times the radial Gaussian.
TEST(SmearcubeSphericalFunctions, AreRealSolidHarmonicsInMoldenOrder) {
  using Poly = std::function<double(double, double, double)>;
  // Indexed by l and then by the position of the function in its shell. The two empty entries for
  // s and p keep l usable as the index. The polynomials carry no normalisation, since the test
  // fits one factor to each, but their signs matter.
  const std::vector<std::vector<Poly>> harmonics = {
      {},
      {},
      {
          [](double x, double y, double z) { return 2 * z * z - x * x - y * y; },
          [](double x, double, double z) { return x * z; },
          [](double, double y, double z) { return y * z; },
          [](double x, double y, double) { return x * x - y * y; },
          [](double x, double y, double) { return x * y; },
      },
      {
          [](double x, double y, double z) { return z * (2 * z * z - 3 * x * x - 3 * y * y); },
          [](double x, double y, double z) { return x * (4 * z * z - x * x - y * y); },
          [](double x, double y, double z) { return y * (4 * z * z - x * x - y * y); },
          [](double x, double y, double z) { return z * (x * x - y * y); },
          [](double x, double y, double z) { return x * y * z; },
          [](double x, double y, double) { return x * (x * x - 3 * y * y); },
          [](double x, double y, double) { return y * (3 * x * x - y * y); },
      },
      {
          [](double x, double y, double z) {
            const double r2 = x * x + y * y + z * z;
            return 35 * z * z * z * z - 30 * z * z * r2 + 3 * r2 * r2;
          },
          [](double x, double y, double z) { return x * z * (7 * z * z - 3 * (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return y * z * (7 * z * z - 3 * (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return (x * x - y * y) * (7 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return x * y * (7 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return x * z * (x * x - 3 * y * y); },
          [](double x, double y, double z) { return y * z * (3 * x * x - y * y); },
          [](double x, double y, double) { return x * x * x * x - 6 * x * x * y * y + y * y * y * y; },
          [](double x, double y, double) { return x * y * (x * x - y * y); },
      },
      {
          [](double x, double y, double z) {
            const double r2 = x * x + y * y + z * z;
            return z * (63 * z * z * z * z - 70 * z * z * r2 + 15 * r2 * r2);
          },
          [](double x, double y, double z) {
            const double r2 = x * x + y * y + z * z;
            return x * (21 * z * z * z * z - 14 * z * z * r2 + r2 * r2);
          },
          [](double x, double y, double z) {
            const double r2 = x * x + y * y + z * z;
            return y * (21 * z * z * z * z - 14 * z * z * r2 + r2 * r2);
          },
          [](double x, double y, double z) { return (x * x - y * y) * z * (3 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return x * y * z * (3 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return x * (x * x - 3 * y * y) * (9 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return y * (3 * x * x - y * y) * (9 * z * z - (x * x + y * y + z * z)); },
          [](double x, double y, double z) { return z * (x * x * x * x - 6 * x * x * y * y + y * y * y * y); },
          [](double x, double y, double z) { return x * y * z * (x * x - y * y); },
          [](double x, double y, double) { return x * (x * x * x * x - 10 * x * x * y * y + 5 * y * y * y * y); },
          [](double x, double y, double) { return y * (5 * x * x * x * x - 10 * x * x * y * y + y * y * y * y); },
      },
  };
  const double a = 0.7;
  const Vec3 centre{0.3, -0.2, 0.1};
  // None of the offsets has a zero coordinate, so no polynomial vanishes merely because a point
  // lies on a coordinate plane. Eight points against one fitted factor leave seven independent
  // conditions for each function.
  const std::vector<Vec3> offsets = {{0.31, -0.52, 0.77}, {-0.9, 0.4, 0.25}, {0.6, 0.7, -0.45},    {1.1, -0.3, -0.6},
                                     {-0.25, -0.8, 0.5},  {0.45, 0.15, 1.2}, {-0.7, -0.65, -0.35}, {0.2, 1.05, 0.3}};
  // Points are passed as x, y, z triples in absolute coordinates, so the centre is added here,
  // while the polynomials below take the offset from the centre.
  std::vector<double> points;
  for (const Vec3& o : offsets)
    for (int d = 0; d < 3; ++d) points.push_back(centre[d] + o[d]);
  for (int l = 2; l <= 5; ++l) {
    const Wavefunction m = one_atom({shell(l, {a}, {1.0})}, /*spherical=*/true, centre);
    const Basis basis(m);
    // One row for each function and one column for each point. The last argument of evaluate_shell
    // is the row where the shell starts, which is 0 because it is the only shell in the basis.
    Matrix values(basis.size(), static_cast<Eigen::Index>(offsets.size()));
    basis.evaluate_shell(0, points.data(), offsets.size(), values, 0);
    for (int f = 0; f < 2 * l + 1; ++f) {
      // The best multiple of the polynomial, then the deviation from it.
      std::vector<double> poly;
      // Sums for a least-squares fit of one factor: vp collects value times polynomial, pp the
      // square of the polynomial, and vmax the largest magnitude that the function reaches at
      // these points.
      double vp = 0.0, pp = 0.0, vmax = 0.0;
      for (std::size_t p = 0; p < offsets.size(); ++p) {
        const auto& [x, y, z] = offsets[p];
        poly.push_back(harmonics[l][f](x, y, z) * std::exp(-a * (x * x + y * y + z * z)));
        vp += values(f, static_cast<Eigen::Index>(p)) * poly.back();
        pp += poly.back() * poly.back();
        vmax = std::max(vmax, std::abs(values(f, static_cast<Eigen::Index>(p))));
      }
      // The factor k = vp / pp minimises the squared deviation. A function with the opposite sign
      // would fit its polynomial perfectly with a negative k, so the sign is checked on its own.
      // Two functions in swapped places fail in the deviations below.
      const double k = vp / pp;
      EXPECT_GT(k, 0.0) << "l=" << l << " function " << f;
      // The tolerance is relative to the function's largest value and not to the value at the
      // point. Near a nodal surface the terms of the polynomial cancel, and the digits lost there
      // would break a tolerance relative to the small result.
      for (std::size_t p = 0; p < offsets.size(); ++p)
        EXPECT_NEAR(values(f, static_cast<Eigen::Index>(p)), k * poly[p], 1e-12 * vmax)
            << "l=" << l << " function " << f << " point " << p;
    }
  }
}

// Every Cartesian component, h included, is the normalised primitive
// (2a/pi)^(3/4) (4a)^(l/2) / sqrt((2i-1)!!(2j-1)!!(2k-1)!!) x^i y^j z^k exp(-a r^2).
TEST(SmearcubeCartesianFunctions, AreNormalisedPrimitivesAtEveryPoint) {
  const double a = 0.65;
  const Vec3 centre{-0.4, 0.25, 0.6};
  const std::vector<Vec3> offsets = {{0.31, -0.52, 0.77}, {-0.9, 0.4, 0.25}, {1.1, -0.3, -0.6}, {-0.25, -0.8, 0.5}};
  std::vector<double> points;
  for (const Vec3& o : offsets)
    for (int d = 0; d < 3; ++d) points.push_back(centre[d] + o[d]);
  // This loop includes s and p, unlike the one for the harmonics, and it compares absolute values,
  // so the normalisation is tested here together with the shape.
  for (int l = 0; l <= 5; ++l) {
    const Basis basis(one_atom({shell(l, {a}, {1.0})}, /*spherical=*/false, centre));
    const auto& comps = cartesian_components(l);
    ASSERT_EQ(basis.size(), comps.size());
    Matrix values(basis.size(), static_cast<Eigen::Index>(offsets.size()));
    basis.evaluate_shell(0, points.data(), offsets.size(), values, 0);
    for (std::size_t c = 0; c < comps.size(); ++c) {
      const auto [i, j, k] = comps[c];
      // The double factorials make the factor differ within a shell: for xx it is divided by
      // sqrt(3 * 1 * 1), for xy by 1. Powers of zero give 1, so the same expression serves the s
      // shell, where the factor is just (2a/pi)^(3/4).
      const double norm =
          std::pow(2 * a / M_PI, 0.75) * std::pow(4 * a, 0.5 * l) / std::sqrt(moment(i) * moment(j) * moment(k));
      for (std::size_t p = 0; p < offsets.size(); ++p) {
        const auto& [x, y, z] = offsets[p];
        const double expected =
            norm * std::pow(x, i) * std::pow(y, j) * std::pow(z, k) * std::exp(-a * (x * x + y * y + z * z));
        // The relative part follows the size of the value, and the small fixed part takes over
        // where the Gaussian and the powers leave next to nothing.
        EXPECT_NEAR(values(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(p)), expected,
                    1e-13 + 1e-12 * std::abs(expected))
            << "l=" << l << " component " << c << " point " << p;
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// The density of one normalised primitive on an explicit grid.

struct PrimitiveCase {
  const char* name;
  const char* shell;  // molden letter
  const char* flags;  // spherical-function flags after [GTO]
  // Counts from 1, as coefficient lines in a molden file do. In a Cartesian d shell, 1 is xx and 4
  // is xy.
  int index;          // the orbital's one coefficient
  int l;
  // rho / ((2a/pi)^(3/2) (4a)^l exp(-2 a r^2))
  double (*angular)(double x, double y, double z);
};
void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.name; }

// Writes the smallest file that holds one orbital made of one function. The exponent and position
// have ten decimals, so values such as 0.8 or -0.3 read back as the same doubles that the closed
// form uses. The occupation is 1, so the density is the square of that function.
std::string one_function_molden(const PrimitiveCase& c, double exponent, const Vec3& atom) {
  char buf[256];
  std::string m = "[Molden Format]\n[Atoms] AU\n";
  std::snprintf(buf, sizeof buf, "X 1 0 %.10f %.10f %.10f\n", atom[0], atom[1], atom[2]);
  m += buf;
  std::snprintf(buf, sizeof buf, "[GTO]\n  1 0\n %s 1 1.00\n %.10f 1.0\n\n", c.shell, exponent);
  m += buf;
  // The flags go between the basis and the orbitals. With spherical functions the same index means
  // another function: 4 is xy in a Cartesian d shell and x^2 - y^2 in a spherical one.
  m += c.flags;
  // One coefficient line is enough, as functions without a line have the coefficient zero. The
  // coefficient is 1, so no further factor enters the density.
  std::snprintf(buf, sizeof buf, "[MO]\nSym= a\nEne= -0.5\nSpin= Alpha\nOccup= 1.0\n %d 1.0\n", c.index);
  return m + buf;
}

class SmearcubePrimitiveDensityTest : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(SmearcubePrimitiveDensityTest, EqualsTheClosedFormAtEveryPoint) {
  const PrimitiveCase& c = GetParam();
  const double a = 0.8;
  const Vec3 atom{0.4, -0.3, 0.2};
  smeartest::JobDir job;
  job.write("one.molden", one_function_molden(c, a, atom));
  const Wavefunction m = read_molden(job.path("one.molden")).model;
  const Basis basis(m);
  Grid g;
  // The atom does not coincide with the middle of this box, and the three counts differ, so
  // directions that are mixed up give wrong values instead of hiding behind symmetry.
  g.origin = {-1.1, -0.7, -0.9};
  g.counts = {7, 6, 5};
  for (int d = 0; d < 3; ++d) g.axes[d][d] = 0.3;
  KeepValues sink;
  // The integral is the return value, while the values themselves reach the sink slab by slab.
  // Three threads share seven slabs, and the sink also checks that they are still written in
  // order.
  const double integral = compute_density(basis, density_orbitals(m, DensityKind::total), g, 3, sink);
  ASSERT_EQ(sink.values.size(), g.points());
  EXPECT_EQ(sink.slabs, g.counts[0]);
  // The square of the normalisation of a primitive without its double factorials. Those differ
  // between functions and are divided out in the angular part of each case.
  const double norm = std::pow(2 * a / M_PI, 1.5) * std::pow(4 * a, c.l);
  double sum = 0.0;
  // n runs along with the three loops, the last index fastest, which is the order in which the
  // sink collected the values.
  std::size_t n = 0;
  for (std::size_t i = 0; i < g.counts[0]; ++i)
    for (std::size_t j = 0; j < g.counts[1]; ++j)
      for (std::size_t k = 0; k < g.counts[2]; ++k, ++n) {
        const Vec3 p = g.point(i, j, k);
        const double x = p[0] - atom[0], y = p[1] - atom[1], z = p[2] - atom[2];
        const double expected = norm * c.angular(x, y, z) * std::exp(-2 * a * (x * x + y * y + z * z));
        EXPECT_NEAR(sink.values[n], expected, 1e-12 * expected + 1e-15)
            << c.name << " at " << i << "," << j << "," << k;
        sum += sink.values[n];
      }
  // The box cuts off part of the density, so the integral is not 1. It is compared with the sum
  // over the same points times the volume of one cell, here 0.3^3 = 0.027.
  EXPECT_NEAR(integral, sum * g.volume_element(), 1e-12 * integral);
}

// The divisor in each case is the square of the norm of the plain polynomial in units of the
// moments. For xx it is <x^4> = 3, and for x^2 y z^2 it is 3 * 1 * 3 = 9. An xy or yz function has
// 1 and needs no divisor.
INSTANTIATE_TEST_SUITE_P(
    Functions, SmearcubePrimitiveDensityTest,
    ::testing::Values(
        PrimitiveCase{"s", "s", "", 1, 0, [](double, double, double) { return 1.0; }},
        PrimitiveCase{"px", "p", "", 1, 1, [](double x, double, double) { return x * x; }},
        PrimitiveCase{"py", "p", "", 2, 1, [](double, double y, double) { return y * y; }},
        PrimitiveCase{"pz", "p", "", 3, 1, [](double, double, double z) { return z * z; }},
        PrimitiveCase{"cartesian_xx", "d", "", 1, 2, [](double x, double, double) { return x * x * x * x / 3; }},
        PrimitiveCase{"cartesian_xy", "d", "", 4, 2, [](double x, double y, double) { return x * x * y * y; }},
        PrimitiveCase{"cartesian_yz", "d", "", 6, 2, [](double, double y, double z) { return y * y * z * z; }},
        PrimitiveCase{"spherical_d0", "d", "[5D]\n", 1, 2,
                      [](double x, double y, double z) {
                        // The 12 comes from squaring the polynomial and taking moments, with <x^4>
                        // = 3 and <x^2 y^2> = 1: 4 * 3 + 3 + 3 - 4 - 4 + 2 = 12.
                        const double q = 2 * z * z - x * x - y * y;
                        return q * q / 12;
                      }},
        PrimitiveCase{"spherical_d1p", "d", "[5D]\n", 2, 2, [](double x, double, double z) { return x * x * z * z; }},
        PrimitiveCase{"spherical_d1m", "d", "[5D]\n", 3, 2, [](double, double y, double z) { return y * y * z * z; }},
        PrimitiveCase{"spherical_d2p", "d", "[5D]\n", 4, 2,
                      [](double x, double y, double) { return (x * x - y * y) * (x * x - y * y) / 4; }},
        PrimitiveCase{"spherical_d2m", "d", "[5D]\n", 5, 2, [](double x, double y, double) { return x * x * y * y; }},
        // h: Cartesian x^2 y z^2 (the ninth component), spherical m = -4 and +5.
        PrimitiveCase{"cartesian_xxyzz", "h", "", 9, 5,
                      [](double x, double y, double z) { return x * x * x * x * y * y * z * z * z * z / 9; }},
        PrimitiveCase{"spherical_h4m", "h", "[9G]\n", 9, 5,
                      [](double x, double y, double z) {
                        // The squared polynomial is z^2 (x^6 y^2 - 2 x^4 y^4 + x^2 y^6), whose
                        // moments give 15 - 2 * 9 + 15 = 12.
                        const double p = x * y * z * (x * x - y * y);
                        return p * p / 12;
                      }},
        PrimitiveCase{"spherical_h5p", "h", "[9G]\n", 10, 5,
                      [](double x, double y, double) {
                        // Moments of the squared polynomial, term by term: 945 - 2100 + 4950 -
                        // 4500 + 2625 = 1920.
                        const double p = x * (x * x * x * x - 10 * x * x * y * y + 5 * y * y * y * y);
                        return p * p / 1920;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The density on a grid.

// The weight of each orbital in a density: per spin halves of a restricted file,
// alpha minus beta for the spin density.
struct KindCase {
  const char* name;
  const char* file;
  DensityKind kind;
  // The expected total of the weights, which is a number of electrons for the total and for one
  // spin, and the excess of alpha over beta for the spin density.
  double sum;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeDensityKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(SmearcubeDensityKindTest, WeightsAddUpToTheElectronsOfTheDensity) {
  const Wavefunction m = read_molden(fixture(GetParam().file)).model;
  // The coefficients have one row for each basis function and one column for each orbital, and
  // column i belongs to weight i. The assertions check this shape before the weights are added up.
  const DensityOrbitals d = density_orbitals(m, GetParam().kind);
  ASSERT_EQ(d.coefficients.rows(), static_cast<Eigen::Index>(m.basis_size));
  ASSERT_EQ(d.coefficients.cols(), static_cast<Eigen::Index>(d.weights.size()));
  EXPECT_NEAR(std::accumulate(d.weights.begin(), d.weights.end(), 0.0), GetParam().sum, 1e-8);
}

// For ch3 the five alpha and four beta electrons give 5 + 4 = 9 in total and 5 - 4 = 1 for the
// spin density. In h2 the two electrons split into halves of 1 each, which cancel to 0.
INSTANTIATE_TEST_SUITE_P(Kinds, SmearcubeDensityKindTest,
                         ::testing::Values(KindCase{"ch3_total", "ch3.molden", DensityKind::total, 9.0},
                                           KindCase{"ch3_alpha", "ch3.molden", DensityKind::alpha, 5.0},
                                           KindCase{"ch3_beta", "ch3.molden", DensityKind::beta, 4.0},
                                           KindCase{"ch3_spin", "ch3.molden", DensityKind::spin, 1.0},
                                           KindCase{"h2_total", "h2_2p00.molden", DensityKind::total, 2.0},
                                           KindCase{"h2_alpha", "h2_2p00.molden", DensityKind::alpha, 1.0},
                                           KindCase{"h2_beta", "h2_2p00.molden", DensityKind::beta, 1.0},
                                           KindCase{"h2_spin", "h2_2p00.molden", DensityKind::spin, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shells are left out of a batch of points beyond their reach; what they would have
// added is negligible even far out in the tails. The points lie on a line along a
// skewed axis, from the middle of the ring to 14 bohr out.
TEST(SmearcubeGrid, ScreenedDensityEqualsTheFullSumInTheTails) {
  const Wavefunction m = read_molden(fixture("benzene.molden")).model;
  const Basis basis(m);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  Grid g;
  g.origin = {0.1, -0.05, 0.02};
  // One point in each of the first two directions makes the grid a single line. The last axis is
  // about 0.0242 bohr long, so 599 steps reach about 14.5 bohr. The small step samples the places
  // where shells drop out of a batch closely.
  g.counts = {1, 1, 600};
  g.axes[0] = {1.0, 0.0, 0.0};
  g.axes[1] = {0.0, 1.0, 0.0};
  g.axes[2] = {0.02, 0.011, 0.008};
  KeepValues sink;
  compute_density(basis, orbitals, g, 2, sink);
  ASSERT_EQ(sink.values.size(), g.counts[2]);

  // The reference evaluates every shell at every point with no cut-off. Each shell writes its own
  // rows, beginning at shell_first, so that row numbers match the rows of the orbital
  // coefficients.
  std::vector<double> xyz;
  for (std::size_t k = 0; k < g.counts[2]; ++k)
    for (double c : g.point(0, 0, k)) xyz.push_back(c);
  Matrix values(basis.size(), static_cast<Eigen::Index>(g.counts[2]));
  for (std::size_t s = 0; s < basis.shell_count(); ++s)
    basis.evaluate_shell(s, xyz.data(), g.counts[2], values, basis.shell_first(s));
  // Orbitals by points: the product sums over the basis functions. The density at a point is then
  // the weighted sum of squares down one column.
  const Matrix phi = orbitals.coefficients.transpose() * values;
  for (std::size_t k = 0; k < g.counts[2]; ++k) {
    double rho = 0.0;
    for (Eigen::Index i = 0; i < phi.rows(); ++i)
      rho += orbitals.weights[static_cast<std::size_t>(i)] * phi(i, static_cast<Eigen::Index>(k)) *
             phi(i, static_cast<Eigen::Index>(k));
    // The relative tolerance of 1e-9 is wider than the 1e-12 used for single primitives and leaves
    // room for what screening drops. The fixed 1e-14 covers the far points, where the density
    // itself becomes that small.
    EXPECT_NEAR(sink.values[k], rho, 1e-9 * rho + 1e-14) << "point " << k;
  }
}

// The full sum over every function and orbital at the points of `g`, last index fastest.
std::vector<double> unscreened_density(const Basis& basis, const DensityOrbitals& orbitals, const Grid& g) {
  // The loops follow the order in which KeepValues stores a grid, so the result can be compared
  // index by index with the sink's values.
  std::vector<double> xyz;
  for (std::size_t i = 0; i < g.counts[0]; ++i)
    for (std::size_t j = 0; j < g.counts[1]; ++j)
      for (std::size_t k = 0; k < g.counts[2]; ++k)
        for (double c : g.point(i, j, k)) xyz.push_back(c);
  const std::size_t n = g.points();
  // Holds every function at every point at once, so memory grows with the basis size times the
  // number of points. That suits small grids: for benzene on 4 x 5 x 45 points it is 114 x 900
  // values.
  Matrix values(basis.size(), static_cast<Eigen::Index>(n));
  for (std::size_t s = 0; s < basis.shell_count(); ++s)
    basis.evaluate_shell(s, xyz.data(), n, values, basis.shell_first(s));
  const Matrix phi = orbitals.coefficients.transpose() * values;
  std::vector<double> rho(n, 0.0);
  for (std::size_t p = 0; p < n; ++p)
    for (Eigen::Index i = 0; i < phi.rows(); ++i)
      rho[p] += orbitals.weights[static_cast<std::size_t>(i)] * phi(i, static_cast<Eigen::Index>(p)) *
                phi(i, static_cast<Eigen::Index>(p));
  return rho;
}

// On a grid along x, y and z every Gaussian is taken as a product of one exponential per
// direction: the same density, from the ring out to 11 bohr.
TEST(SmearcubeGrid, AxisAlignedGridEqualsTheFullSum) {
  const Wavefunction m = read_molden(fixture("benzene.molden")).model;
  const Basis basis(m);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  Grid g;
  // Along z the grid runs from -11 in 44 steps of 0.5 to +11, through the molecule and into both
  // tails. The three steps all differ, so an exponential taken with the step of another direction
  // would give wrong values.
  g.origin = {-0.9, -1.3, -11.0};
  g.counts = {4, 5, 45};
  g.axes[0] = {1.1, 0.0, 0.0};
  g.axes[1] = {0.0, 0.7, 0.0};
  g.axes[2] = {0.0, 0.0, 0.5};
  KeepValues sink;
  compute_density(basis, orbitals, g, 3, sink);
  const std::vector<double> rho = unscreened_density(basis, orbitals, g);
  ASSERT_EQ(sink.values.size(), rho.size());
  for (std::size_t p = 0; p < rho.size(); ++p)
    EXPECT_NEAR(sink.values[p], rho[p], 1e-9 * rho[p] + 1e-14) << "point " << p;
}

// The density is the same to the bit with and without the wide registers, on grids along
// the axes and on skewed ones, for Cartesian and spherical shells.
struct RegisterCase {
  const char* name;
  const char* file;
  bool skewed;
};
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeRegisterWidthTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(SmearcubeRegisterWidthTest, ChangesNothing) {
  const RegisterCase& c = GetParam();
  // Asking for the wide registers returns false where the processor lacks them, and then there
  // would be nothing to compare the narrow result with.
  if (!use_wide_registers(true)) GTEST_SKIP() << "this processor has no 256-bit registers";
  const Wavefunction m = read_molden(fixture(c.file)).model;
  const Basis basis(m);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  Grid g = default_grid(m, 0.55, 3.0);
  // The second axis gets small x and z components, so the grid no longer runs along the coordinate
  // axes and a Gaussian on it cannot be split into one factor per direction. The other two axes
  // stay as they were.
  if (c.skewed) g.axes[1] = {0.05, 0.55, -0.02};
  KeepValues wide, narrow;
  const double i_wide = compute_density(basis, orbitals, g, 2, wide);
  // The switch stays in force after the test, so it is turned back on right after the narrow run
  // and before the checks.
  use_wide_registers(false);
  const double i_narrow = compute_density(basis, orbitals, g, 2, narrow);
  use_wide_registers(true);
  // Equality without a tolerance: both widths have to carry out the additions in an order that
  // rounds in the same way, or the last digits would differ.
  EXPECT_EQ(i_wide, i_narrow);
  EXPECT_TRUE(wide.values == narrow.values);
}

INSTANTIATE_TEST_SUITE_P(Grids, SmearcubeRegisterWidthTest,
                         ::testing::Values(RegisterCase{"h2o_cartesian", "h2o_cartesian.molden", false},
                                           RegisterCase{"h2o_cartesian_skewed", "h2o_cartesian.molden", true},
                                           RegisterCase{"benzene", "benzene.molden", false},
                                           RegisterCase{"ch3_skewed", "ch3.molden", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The values and the integral do not depend on the number of threads.
TEST(SmearcubeGrid, ThreadCountChangesNothing) {
  const Wavefunction m = read_molden(fixture("h2o_cartesian.molden")).model;
  const Basis basis(m);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  Grid g = default_grid(m, 0.45, 4.0);
  KeepValues one, many;
  const double i1 = compute_density(basis, orbitals, g, 1, one);
  const double i5 = compute_density(basis, orbitals, g, 5, many);
  EXPECT_EQ(one.slabs, g.counts[0]);
  EXPECT_EQ(many.slabs, g.counts[0]);
  // Floating-point sums depend on the order of the terms. The integrals can be equal to the last
  // digit only if the partial sums are combined in an order that does not follow which thread
  // finishes first.
  EXPECT_EQ(i1, i5);
  EXPECT_TRUE(one.values == many.values);
}

// Work given to run beside the grid runs before any slab is written; what it throws
// stops the grid, writes nothing and comes out of compute_density.
TEST(SmearcubeGrid, WorkBesideTheGridComesFirstAndMayStopIt) {
  const Wavefunction m = read_molden(fixture("h2o_cartesian.molden")).model;
  const Basis basis(m);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  const Grid g = default_grid(m, 0.45, 4.0);
  KeepValues plain, beside;
  // Starts at 1 so that the check for 0 also proves that the work ran: if it were never called,
  // the 1 would remain and the test would fail.
  std::size_t slabs_before = 1;
  const double i_plain = compute_density(basis, orbitals, g, 4, plain);
  // The work reads the sink's slab count at the moment it runs, so it records how much had been
  // written by then.
  const double i_beside = compute_density(basis, orbitals, g, 4, beside, [&] { slabs_before = beside.slabs; });
  EXPECT_EQ(slabs_before, 0u);
  EXPECT_EQ(i_plain, i_beside);
  EXPECT_TRUE(plain.values == beside.values);

  KeepValues stopped;
  // The exception has to reach the caller with its type, even though the grid is computed by
  // several threads. The count of slabs then shows that the failure came before the first write.
  EXPECT_THROW(compute_density(basis, orbitals, g, 4, stopped, [] { throw std::runtime_error("no room"); }),
               std::runtime_error);
  EXPECT_EQ(stopped.slabs, 0u);
}

// ---------------------------------------------------------------------------------
// The reader.

// A file's lines as they are, whatever the pieces it is read in: a line longer than a
// piece, carriage returns removed, a last line without its new line, an empty line.
TEST(SmearcubeLineSource, GivesTheLinesOfAFileAcrossItsPieces) {
  smeartest::JobDir job;
  // A line of 3145745 characters. The 17 beyond three times 2^20 keep its end away from a multiple
  // of 2^20, so the line also ends in the middle of a block of that size.
  const std::string long_line(3 * (1 << 20) + 17, 'x');
  // A carriage return is removed both before an empty line and after text, while the leading
  // spaces of the fourth line have to stay. The last line has no new line and must still be
  // returned.
  job.write("lines.txt", "first\r\n\n" + long_line + "\n  4 0.5\r\nlast");
  LineSource in = LineSource::file(job.path("lines.txt"));
  std::vector<std::string> lines;
  while (in.next()) lines.push_back(in.line());
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", long_line, "  4 0.5", "last"}));
  // The number is that of the last line returned. The final call of next, which found nothing,
  // does not advance it.
  EXPECT_EQ(in.number(), 5);
  // An empty file has no lines at all, which is different from one empty line: the first call of
  // next already returns false.
  job.write("empty.txt", "");
  LineSource empty = LineSource::file(job.path("empty.txt"));
  EXPECT_FALSE(empty.next());
}

// Goes through a real file so that the text takes the same path as the fixtures. An Error from the
// reader passes through to the caller, where the tests on refused input catch it.
Wavefunction read_text(const std::string& text) {
  smeartest::JobDir job;
  job.write("t.molden", text);
  return read_molden(job.path("t.molden")).model;
}

// A file that ends right after [Title] (the fuzzer found that this read on forever).
TEST(SmearcubeReader, FileEndingAfterTheTitleHeaderEnds) {
  try {
    read_text("[Molden Format]\n[Title]");
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(":2: no [Atoms] section"), std::string::npos) << e.what();
  }
}

TEST(SmearcubeReader, CoordinatesBeyondAMillionBohrAreRefused) {
  const std::string text = "[Molden Format]\n[Atoms] AU\n   H 1 1 0.0 5.6E99 0.0\n[GTO]\n  1 0\n s 1 1.0\n 1.0 1.0\n\n"
                           "[MO]\n Ene= 0.0\n Spin= Alpha\n Occup= 1.0\n 1 1.0\n";
  try {
    read_text(text);
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(":3: a coordinate beyond 1e6 bohr"), std::string::npos) << e.what();
  }
}

// Windows line ends, lower-case section names and Fortran D exponents read the same.
TEST(SmearcubeReader, LineEndsCaseAndDExponentsReadTheSame) {
  const std::string original = smeartest::read_file(fixture("h_atom.molden"));
  std::string variant;
  for (std::size_t i = 0; i < original.size(); ++i) {
    char c = original[i];
    if (c == '\n') {
      variant += "\r\n";
      continue;
    }
    // An E counts as an exponent only when a sign follows, so the E of Ene= stays as it is. The
    // length is tested first, so that the last character is not compared with one past the end.
    if (c == 'E' && i + 1 < original.size() && (original[i + 1] == '+' || original[i + 1] == '-')) c = 'D';
    variant += c;
  }
  // Lower case has the same length, so each name is replaced in place without shifting the text. A
  // name that the fixture lacks would make find return npos and replace throw, so the variant
  // cannot silently miss a change.
  for (const char* from : {"[Atoms] AU", "[GTO]", "[5D]", "[9G]", "[MO]"}) {
    std::string to = from;
    for (char& ch : to) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    variant.replace(variant.find(from), to.size(), to);
  }
  // Makes sure that the exponents really were rewritten. Without a D in the text the comparison
  // below would pass without testing them.
  ASSERT_NE(variant.find("D+00"), std::string::npos);
  const Wavefunction a = read_molden(fixture("h_atom.molden")).model;
  const Wavefunction b = read_text(variant);
  ASSERT_EQ(b.atoms.size(), a.atoms.size());
  // Exact comparison: the same digits have to give the same double, whichever letter introduces
  // the exponent.
  EXPECT_EQ(b.atoms[0].position, a.atoms[0].position);
  EXPECT_EQ(b.atoms[0].Z, 1);
  ASSERT_EQ(b.shells.size(), a.shells.size());
  for (std::size_t s = 0; s < a.shells.size(); ++s) {
    EXPECT_EQ(b.shells[s].l, a.shells[s].l);
    EXPECT_EQ(b.shells[s].exponents, a.shells[s].exponents);
    EXPECT_EQ(b.shells[s].coefficients, a.shells[s].coefficients);
  }
  ASSERT_EQ(b.orbitals.size(), a.orbitals.size());
  for (std::size_t i = 0; i < a.orbitals.size(); ++i) {
    EXPECT_EQ(b.orbitals[i].energy, a.orbitals[i].energy);
    EXPECT_EQ(b.orbitals[i].occupation, a.orbitals[i].occupation);
    EXPECT_EQ(b.orbitals[i].spin, a.orbitals[i].spin);
    EXPECT_EQ(b.orbitals[i].coefficients, a.orbitals[i].coefficients);
  }
  // Comparing the two readings would not show a spin that both got wrong, so one beta orbital is
  // checked against a fixed value.
  EXPECT_EQ(b.orbitals[5].spin, Spin::beta);
}

TEST(SmearcubeReader, AngstromPositionsAndSpShells) {
  const Wavefunction m = read_text(
      "[Atoms] Angs\n O1 1 8 0.0 0.0 1.0\n H2 2 1 -0.5 0.25 0.0\n"
      "[GTO]\n1 0\n sp 2 1.0\n 3.0 0.4 0.3\n 0.5 0.7 0.8\n\n2 0\n s 1 1.0\n 0.8 1.0\n\n"
      "[MO]\nEne= -1.0\nSpin= Alpha\nOccup= 2.0\n 1 1.0\n 5 0.2\n");
  ASSERT_EQ(m.atoms.size(), 2u);
  // Bohr per angstrom, about 1.8897. The z coordinate of 1.0 in the file therefore has to come
  // back as about 1.8897.
  const double bohr = 1.0 / 0.52917721092;
  EXPECT_NEAR(m.atoms[0].position[2], bohr, 1e-12);
  EXPECT_NEAR(m.atoms[1].position[0], -0.5 * bohr, 1e-12);
  EXPECT_NEAR(m.atoms[1].position[1], 0.25 * bohr, 1e-12);
  // The labels in the file are O1 and H2, and the symbol keeps only the letters.
  EXPECT_EQ(m.atoms[0].symbol, "O");
  EXPECT_EQ(m.atoms[1].symbol, "H");
  // sp: an s and a p shell with the same exponents, then the s shell of atom 2.
  ASSERT_EQ(m.shells.size(), 3u);
  EXPECT_EQ(m.shells[0].l, 0);
  EXPECT_EQ(m.shells[1].l, 1);
  EXPECT_EQ(m.shells[1].exponents, (std::vector<double>{3.0, 0.5}));
  EXPECT_EQ(m.shells[0].coefficients, (std::vector<double>{0.4, 0.7}));
  EXPECT_EQ(m.shells[1].coefficients, (std::vector<double>{0.3, 0.8}));
  EXPECT_EQ(m.shells[2].atom, 1u);
  // One function for the s part, three for the p part and one for the s shell of the second atom.
  EXPECT_EQ(m.basis_size, 5u);
  // The file names only coefficients 1 and 5, and those in between are filled with zeros, so the
  // vector has the full length of the basis.
  EXPECT_EQ(m.orbitals[0].coefficients, (std::vector<double>{1.0, 0.0, 0.0, 0.0, 0.2}));
}

// Which flags make which shells spherical: [5D] and [5D7F] both, [5D10F] only d, [7F]
// only f, [9G] g.
struct FlagCase {
  const char* name;
  const char* flags;
  std::size_t basis_size;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SmearcubeFlagsTest, GiveTheBasisSize) {
  // One atom carries an s, d, f and g shell, and the flags stand just before the orbitals, after
  // the shells they apply to. The shell sizes therefore cannot be settled until the flags have
  // been read.
  const Wavefunction m = read_text(std::string("[Atoms] AU\nX 1 0 0 0 0\n[GTO]\n1 0\n") +
                             " s 1 1.0\n 1.0 1.0\n d 1 1.0\n 1.0 1.0\n f 1 1.0\n 1.0 1.0\n g 1 1.0\n 1.0 1.0\n\n" +
                             GetParam().flags + "[MO]\nEne= 0.0\nOccup= 0.0\n 1 1.0\n");
  EXPECT_EQ(m.basis_size, GetParam().basis_size);
  EXPECT_EQ(Basis(m).size(), GetParam().basis_size);
}

// The total alone shows which shells became spherical: d loses 1 function, f loses 3 and g loses
// 6, and no two combinations of these losses add up to the same number. With [7F], for example, 32
// - 3 = 29.
INSTANTIATE_TEST_SUITE_P(
    Flags, SmearcubeFlagsTest,
    ::testing::Values(FlagCase{"none", "", 1 + 6 + 10 + 15}, FlagCase{"5D", "[5D]\n", 1 + 5 + 7 + 15},
                      FlagCase{"5D7F", "[5D7F]\n", 1 + 5 + 7 + 15}, FlagCase{"5D10F", "[5D10F]\n", 1 + 5 + 10 + 15},
                      FlagCase{"7F", "[7F]\n", 1 + 6 + 7 + 15}, FlagCase{"9G", "[9G]\n", 1 + 6 + 10 + 9},
                      FlagCase{"5D_9G", "[5D]\n[9G]\n", 1 + 5 + 7 + 9}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The cube writer.

TEST(SmearcubeCubeFile, HeaderGivesBackTheGrid) {
  smeartest::JobDir job;
  const Wavefunction m = read_molden(fixture("h2_2p00.molden")).model;
  // The counts differ from each other and two axes are skewed, so swapped rows or columns in the
  // header would not go unnoticed. Thirteen values in the last direction also make each row end in
  // a short line.
  Grid g;
  g.origin = {-2.5, 1.25, -0.125};
  g.counts = {3, 4, 13};
  g.axes[0] = {0.5, 0.0, 0.0};
  g.axes[1] = {0.1, 0.25, 0.0};
  g.axes[2] = {0.0, -0.05, 0.375};
  {
    // The writer lives in its own block, so it has been committed and destroyed before the file is
    // read back.
    CubeWriter cube(job.path("g.cube"), "title", "comment", m, g);
    const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
    compute_density(Basis(m), orbitals, g, 2, cube);
    cube.commit();
  }
  const Grid back = read_cube_grid(job.path("g.cube"));
  EXPECT_EQ(back.counts, g.counts);
  for (int d = 0; d < 3; ++d) {
    // The header holds the numbers as decimal text, so they are compared with a tolerance, while
    // the counts have to match exactly.
    EXPECT_NEAR(back.origin[d], g.origin[d], 1e-6);
    for (int e = 0; e < 3; ++e) EXPECT_NEAR(back.axes[d][e], g.axes[d][e], 1e-6);
  }
  // After the commit the directory holds the finished file and nothing beside it.
  EXPECT_EQ(directory_entries(job.path()), std::vector<std::string>{"g.cube"});
}

// The text of the values is printf's " %12.5E", six to a line and a new line after each
// row of the last index: on edge cases (rounding ties, three-digit exponents, signed
// zeros, subnormals, infinities, NaN) and on doubles of random bits.
TEST(SmearcubeCubeFile, ValuesAreWrittenAsPrintfWritesThem) {
  smeartest::JobDir job;
  const Wavefunction m = read_molden(fixture("h2_2p00.molden")).model;
  // 1234565 and 1234575 are exact ties at the fifth decimal and round to the even digit, giving
  // 1.23456E+06 and 1.23458E+06. 999999.5 is a tie as well, but rounds up through all its nines to
  // 1.00000E+06, so the exponent changes too.
  std::vector<double> values = {0.0,     -0.0,    1.0,      -1.0,     1234565.0, 1234575.0,  2.5,
                                9.999995, 9.99999499999, 1e-100, -1e-100, 9.99995e-100, 1e100,
                                -1e300,  5e-324,  -2.2250738585072014e-308, 0.1, 0.125, 999999.5,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  std::uint64_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    // A fixed start value and fixed constants give the same numbers in each run, so a failure can
    // be repeated. The multiplication wraps modulo 2^64, which is defined for unsigned integers.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    double d;
    const std::uint64_t bits = state ^ (state >> 29);
    // Copying the bytes makes a double out of arbitrary bits without breaking the aliasing rules.
    // The result may have any exponent and may be infinite or NaN.
    std::memcpy(&d, &bits, sizeof d);
    // Odd turns use the random bits directly. Even turns take a 53-bit integer, which a double
    // holds exactly, and scale it by 2^-60 down to 2^-99, so these values lie between 0 and 2^-7,
    // about 0.0078.
    values.push_back(i % 2 ? d : std::ldexp(static_cast<double>(bits >> 11), -60 - static_cast<int>(bits % 40)));
  }
  Grid g;
  g.counts = {1, 1, 7};
  for (int d = 0; d < 3; ++d) g.axes[d][d] = 1.0;
  // Cuts the list to whole rows of seven: 23 listed and 200000 generated values make 200023, of
  // which 200018 remain. The expected text below assumes that no row is left incomplete.
  values.resize(values.size() / 7 * 7);
  CubeWriter cube(job.path("g.cube"), "title", "comment", m, g);
  std::string text;
  cube.format(values, text);
  std::string expected;
  char buf[32];
  for (std::size_t p = 0; p < values.size(); ++p) {
    // snprintf returns the number of characters it wrote, and that many are appended. The length
    // varies, because a negative value with a three-digit exponent needs one character more than
    // the width of 12.
    expected.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, " %12.5E", values[p])));
    // In a row of seven the new line comes after the sixth value, which fills a line, and after
    // the seventh, which ends the row.
    if (p % 7 == 5 || p % 7 == 6) expected += '\n';
  }
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.substr(0, 200), expected.substr(0, 200));
  // The text has more than two million characters, so it is compared in pieces of 1000. The first
  // piece that differs ends the test and is printed with its position, instead of the whole text.
  for (std::size_t p = 0; p < text.size(); p += 1000)
    ASSERT_EQ(text.substr(p, 1000), expected.substr(p, 1000)) << "at character " << p;
}

TEST(SmearcubeCubeFile, WriterWithoutCommitLeavesNothing) {
  smeartest::JobDir job;
  const Wavefunction m = read_molden(fixture("h2_2p00.molden")).model;
  const Grid g = default_grid(m, 0.5, 2.0);
  {
    CubeWriter cube(job.path("g.cube"), "title", "comment", m, g);
    std::string text;
    // One slab of ones, counts[1] * counts[2] values, is written so that the writer has received
    // data before it is dropped without a commit.
    cube.format(std::vector<double>(g.counts[1] * g.counts[2], 1.0), text);
    cube.write(0, text);
  }
  // Neither the cube under its final name nor any other file may remain once the writer has been
  // destroyed.
  EXPECT_EQ(directory_entries(job.path()), std::vector<std::string>{});
}

}  // namespace
