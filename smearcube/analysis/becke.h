#pragma once

#include <cstddef>
#include <vector>

#include "grid/grid.h"
#include "model/basis.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Becke's fuzzy-atom partition of space (J. Chem. Phys. 88 (1988) 2547): each point
// belongs to every atom by a smooth weight, the weights adding up to 1, cells sized by
// the atoms' Bragg-Slater radii. Densities are integrated on atom-centred grids
// (Becke's radial map with Gauss-Chebyshev points times a Gauss-Legendre by uniform
// angular product), not on the cube.

// Bragg-Slater radius in Angstrom (Slater, J. Chem. Phys. 41 (1964) 3199; hydrogen
// 0.35 as Becke takes it, noble gases and the elements Slater left out by their
// neighbours); atomic number 0 (a ghost of unknown element) gets carbon's.
double bragg_slater_radius(int z);

// The electrons of each density (rows) in each atom's cell (columns), on up to
// `threads` threads of the run's budget (0: all of it); the same numbers whatever the number
// of threads.
std::vector<std::vector<double>> becke_populations(const Wavefunction& m, const Basis& basis,
                                                   const std::vector<DensityOrbitals>& densities, int threads = 0);

// The same atom-centred grids kept for a partition that weighs their points again (MBIS):
// one radial shell of one atom's grid at a time, its points that hold any of the atom's
// cell, each with its weight (the quadrature's times the cell's share; the weights of all
// shells together integrate over space) and the densities' values there.
struct GridShell {
  std::size_t atom = 0;
  double radius = 0.0;          // bohr, from the atom
  std::vector<double> xyz;      // x, y, z of each point
  std::vector<double> weight;   // one per point
  std::vector<double> values;   // per point, one per density: values[point * densities + d]
  std::vector<double> integral; // per density: the shell's share of becke_populations, the same bits
};
struct AtomGrids {
  std::size_t densities = 0;
  std::vector<GridShell> shells;  // each atom's, from the nucleus out, atoms in order
};
AtomGrids becke_grids(const Wavefunction& m, const Basis& basis, const std::vector<DensityOrbitals>& densities,
                      int threads = 0);
// becke_populations of the grids' first `densities` densities, to the bit, from the kept
// integrals (no second pass over the grid when MBIS has made it).
std::vector<std::vector<double>> becke_populations(const AtomGrids& grids, std::size_t atoms, std::size_t densities);

}  // namespace smear::cube
