// Becke's partition on molecules whose atoms lie far apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/becke.h"
#include "formats/molden/molden_reader.h"
#include "grid/grid.h"
#include "model/basis.h"

using namespace smear::cube;

namespace {

// Four hydrogen atoms 10^4 bohr apart along each axis, each with its own 1s orbital of one
// electron: each cell holds its atom's electron, and the atoms' spread costs no memory
// of its own (a grid of cubes over their box would hold 10^10 of them).
TEST(BeckePartition, AtomsFarApartEachHoldTheirOwn) {
  std::string text = "[Atoms] AU\nH 1 1 0 0 0\nH 2 1 10000 0 0\nH 3 1 0 10000 0\nH 4 1 0 0 10000\n[GTO]\n";
  for (int a = 1; a <= 4; ++a) text += std::to_string(a) + " 0\n s 1 1.0\n 1.0 1.0\n\n";
  text += "[MO]\n";
  for (int a = 1; a <= 4; ++a) text += "Ene= -0.5\nOccup= 1.0\n " + std::to_string(a) + " 1.0\n";
  const Wavefunction m = read_molden_text(text).model;
  const Basis basis(m);
  const std::vector<DensityOrbitals> densities{density_orbitals(m, DensityKind::total)};
  const std::vector<std::vector<double>> one = becke_populations(m, basis, densities, 1);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].size(), 4u);
  for (double cell : one[0]) EXPECT_NEAR(cell, 1.0, 1e-5);
  EXPECT_EQ(becke_populations(m, basis, densities, 4), one);  // the same bits on any number of threads
}

}  // namespace
