// MBIS atoms: the pro-atoms' shells, and the weights the partition gives each grid point
// against weights computed without leaving any atom out.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/becke.h"
#include "analysis/mbis.h"
#include "formats/molden/molden_reader.h"
#include "grid/grid.h"
#include "job_dir.h"
#include "model/basis.h"

using namespace smear::cube;

namespace {

// One shell per row of the periodic table, the noble gas closing its row.
TEST(MbisProAtoms, OneShellPerRow) {
  const std::vector<std::pair<int, std::size_t>> cases = {{1, 1},  {2, 1},  {3, 2},  {10, 2}, {11, 3},
                                                          {18, 3}, {19, 4}, {30, 4}, {36, 4}, {37, 5},
                                                          {54, 5}, {55, 6}, {86, 6}, {87, 7}};
  for (const auto& [z, shells] : cases) EXPECT_EQ(mbis_shell_count(z), shells) << "Z = " << z;
  const ProAtom zn = mbis_initial_pro_atom(30, 30);
  ASSERT_EQ(zn.population.size(), 4u);
  EXPECT_DOUBLE_EQ(zn.width.front(), 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(zn.width.back(), 0.5);
  EXPECT_TRUE(mbis_initial_pro_atom(8, 0).population.empty());  // a ghost
}

// Each atom's weight at x, no atom left out, in long double (no underflow however far).
std::vector<long double> exact_weights(const Wavefunction& m, const std::vector<ProAtom>& pro, const double* x) {
  std::vector<long double> rho(pro.size(), 0.0L);
  long double sum = 0.0L;
  for (std::size_t b = 0; b < pro.size(); ++b) {
    const Vec3& c = m.atoms[b].position;
    const long double d = std::sqrt((long double)(x[0] - c[0]) * (x[0] - c[0]) + (long double)(x[1] - c[1]) * (x[1] - c[1]) +
                                    (long double)(x[2] - c[2]) * (x[2] - c[2]));
    for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
      const long double s = pro[b].width[i];
      rho[b] += pro[b].population[i] / (8.0L * std::numbers::pi_v<long double> * s * s * s) * std::exp(-d / s);
    }
    sum += rho[b];
  }
  for (long double& r : rho) r /= sum;
  return rho;
}

// Every point's weights add up to 1 within 1e-10 and each is within 1e-10 of its exact
// value; returns how many atom-point weights were left out (0).
std::size_t check_shell(const Wavefunction& m, const std::vector<ProAtom>& pro, const GridShell& shell) {
  const std::size_t atoms = m.atoms.size();
  const std::vector<double> w = mbis_point_weights(m, pro, shell);
  std::size_t left_out = 0;
  for (std::size_t p = 0; p < shell.weight.size(); ++p) {
    const std::vector<long double> exact = exact_weights(m, pro, &shell.xyz[3 * p]);
    double sum = 0.0;
    for (std::size_t b = 0; b < atoms; ++b) {
      sum += w[p * atoms + b];
      if (w[p * atoms + b] == 0.0 && exact[b] > 0.0L) ++left_out;
      EXPECT_NEAR(w[p * atoms + b], static_cast<double>(exact[b]), 1e-10)
          << "atom " << b + 1 << " at a point " << shell.radius << " bohr from atom " << shell.atom + 1;
    }
    EXPECT_NEAR(sum, 1.0, 1e-10) << "a point " << shell.radius << " bohr from atom " << shell.atom + 1;
  }
  return left_out;
}

// A chain of 16 atoms (H, C, Zn) 2.5 bohr apart, its pro-atoms as the iteration starts,
// and shells of points from 0.01 to 300 bohr around every atom: the atoms far from a point
// are left out there, and the weights still hold.
TEST(MbisWeights, FarAtomsLeftOutWithinTheBound) {
  Wavefunction m;
  const int elements[] = {1, 6, 30, 6};
  std::vector<ProAtom> pro;
  for (int k = 0; k < 16; ++k) {
    Atom a;
    a.Z = elements[k % 4];
    a.position = {2.5 * k, 0.3 * (k % 3), 0.0};
    m.atoms.push_back(a);
    pro.push_back(mbis_initial_pro_atom(a.Z, a.Z));
  }
  std::size_t left_out = 0;
  for (std::size_t a = 0; a < m.atoms.size(); ++a)
    for (double r : {0.01, 0.4, 1.3, 2.5, 6.0, 17.0, 40.0, 300.0}) {
      GridShell shell;
      shell.atom = a;
      shell.radius = r;
      for (int j = 0; j < 40; ++j) {
        // Directions spread over the sphere, neighbours next to each other as on a ring.
        const double z = -1.0 + (j + 0.5) / 20.0, phi = 2.4 * j;
        const double s = std::sqrt(1.0 - z * z);
        const Vec3& c = m.atoms[a].position;
        for (double v : {c[0] + r * s * std::cos(phi), c[1] + r * s * std::sin(phi), c[2] + r * z}) shell.xyz.push_back(v);
        shell.weight.push_back(1.0);
      }
      left_out += check_shell(m, pro, shell);
    }
  EXPECT_GT(left_out, 0u);  // the bound is in use
}

// Psi4's ZnO: at every point of the partition's grid, under the fitted pro-atoms (Zn of
// four shells), the weights add up to 1; the fit and the populations are the same bits on
// one thread and on four.
TEST(MbisWeights, EveryPointOfARealGrid) {
  const Wavefunction m = read_molden(smeartest::test_data("mbis/zno_hf.molden")).model;
  const Basis basis(m);
  const std::vector<DensityOrbitals> densities{density_orbitals(m, DensityKind::total)};
  const AtomGrids grids = becke_grids(m, basis, densities, 4);
  const MbisResult fit = mbis_partition(m, grids, 0, 4);
  ASSERT_TRUE(fit.converged);
  ASSERT_EQ(fit.pro_atoms[0].population.size(), 4u);
  std::size_t points = 0;
  for (const GridShell& shell : grids.shells) {
    check_shell(m, fit.pro_atoms, shell);
    points += shell.weight.size();
  }
  EXPECT_GT(points, 100000u);
  const MbisResult one = mbis_partition(m, becke_grids(m, basis, densities, 1), 0, 1);
  EXPECT_EQ(one.populations, fit.populations);
  EXPECT_EQ(one.iterations, fit.iterations);
  // Becke's populations from the kept grids are becke_populations' own bits.
  EXPECT_EQ(becke_populations(grids, m.atoms.size(), 1), becke_populations(m, basis, densities, 4));
}

}  // namespace
