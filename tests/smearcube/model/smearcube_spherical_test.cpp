// Cartesian shells that hold spherical functions only are read as spherical; a Cartesian
// calculation keeps its shells.
#include <gtest/gtest.h>

#include <string>

#include "model/basis.h"
#include "formats/molden/dialects.h"
#include "job_dir.h"
#include "formats/molden/molden_reader.h"
#include "analysis/populations.h"
#include "model/spherical_shells.h"

using namespace smear::cube;

namespace {

Wavefunction repaired(const std::string& file) {
  Wavefunction m = read_molden(smeartest::test_data("molden/" + file)).model;
  repair_dialect(m, "", 1);
  return m;
}

// Loewdin electrons of atom 0 (N of NH3) in the total density.
double loewdin_n(const Wavefunction& m) {
  const Basis b(m);
  const Matrix s = b.overlap();
  const FunctionPopulations p = populations(density_matrix(m, Channel::both), s, symmetric_root(s));
  double n = 0.0;
  for (std::size_t sh = 0; sh < b.shell_count(); ++sh) {
    if (b.shell_atom(sh) != 0) continue;
    for (std::size_t f = 0; f < b.shell_size(sh); ++f) n += p.loewdin[b.shell_first(sh) + f];
  }
  return n;
}

// TURBOMOLE and Molpro write a spherical NH3 over Cartesian d functions: read as
// spherical, their Loewdin populations are those of ORCA's file of the same calculation.
TEST(SphericalShells, SphericalRunsOverCartesianFunctionsAgreeWithSphericalFiles) {
  const double orca = loewdin_n(repaired("peers/nh3_orca.molden"));
  for (const char* file : {"peers/nh3_turbomole.molden", "peers/nh3_molpro2012.molden"}) {
    Wavefunction m = repaired(file);
    const std::size_t cartesian = m.basis_size;
    EXPECT_FALSE(read_spherical_shells(m).empty()) << file;
    EXPECT_EQ(m.basis_size, cartesian - 2) << "one d shell on N, one function fewer each";
    EXPECT_TRUE(m.spherical_d);
    const Basis b(m);
    EXPECT_LT(orthonormality_error(m, b.overlap(), Spin::alpha), 1e-4) << file;
    EXPECT_NEAR(loewdin_n(m), orca, 1e-4) << file;
  }
}

TEST(SphericalShells, CartesianCalculationsKeepTheirShells) {
  for (const char* file : {"peers/nh3_molden_cart.molden", "producers/psi4/h2o_cart.molden",
                           "peers/h2o_psi4_1.3.2_6-31G_d_cart.molden"}) {
    Wavefunction m = repaired(file);
    const std::size_t n = m.basis_size;
    EXPECT_TRUE(read_spherical_shells(m).empty()) << file;
    EXPECT_EQ(m.basis_size, n);
  }
}

}  // namespace
