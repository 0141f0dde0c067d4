#pragma once

#include <cstddef>
#include <vector>

#include "analysis/becke.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Minimal-basis iterative stockholder atoms (Verstraelen et al., J. Chem. Theory Comput. 12
// (2016) 3894): each atom's pro-atom a sum of s-type Slater densities, one per row of the
// periodic table up to the atom's, fitted to the total density by the paper's fixed-point
// iteration (its steps mixed by Anderson's method); an atom's share of a point is its pro-atom's over the pro-molecule's there.
// The integrals are taken on Becke's atom-centred grids (becke_grids), whose weights
// integrate any function over space.

// One pro-atom: shell i holds population[i] electrons in N/(8 pi s^3) exp(-r/s), s = width[i].
struct ProAtom {
  std::vector<double> population, width;  // innermost shell first; width in bohr
};

// The shells of an element's pro-atom: 1 for H and He, 2 for Li to Ne, 3 for Na to Ar, ...
std::size_t mbis_shell_count(int z);
// The iteration's starting pro-atom of an atom of atomic number z holding `electrons`
// electrons: the electrons shared evenly, widths 1/(2 z) for the innermost shell to 1/2
// bohr for the outermost in a geometric series. None (no shells) for a ghost.
ProAtom mbis_initial_pro_atom(int z, int electrons);
// The pro-atom's density at distance r (bohr).
double pro_atom_density(const ProAtom& a, double r);

// The iteration stops when a step moves no atom's charge by more than this (nor a shell's
// population or the log of its width), or after mbis_iteration_limit steps: HORTON's
// charge criterion and defaults (horton.part.mbis, by the method's authors).
constexpr double mbis_charge_tolerance = 1e-6;
constexpr int mbis_iteration_limit = 500;
// The plain steps Anderson's mixing takes into each new point.
constexpr std::size_t mbis_mixing_history = 6;
// An atom's pro-atom is left out at a point when the pro-atoms left out there add up to
// less than this fraction of the pro-molecule: every weight within it of its exact value.
constexpr double mbis_negligible_share = 1e-11;

struct MbisResult {
  std::vector<ProAtom> pro_atoms;             // as fitted
  std::vector<std::vector<double>> populations;  // each density of the grids (rows), each atom (columns)
  int iterations = 0;  // the steps taken (each a pass over the grid)
  bool converged = false;
  double last_change = 0.0;  // the largest change of a charge in the last round
};

// Fits the pro-atoms to density `total` of the grids (the total density: its values
// must be those of the electrons the atoms' charges are counted against) and gives every
// density's electrons per atom under the fitted weights; on up to `threads` threads of the
// run's budget (0: all of it), the same numbers whatever their number. `electrons`: each
// atom's electrons the density holds (its pro-atom's at the start; empty: Atom::electrons()).
MbisResult mbis_partition(const Wavefunction& m, const AtomGrids& grids, std::size_t total, int threads = 0,
                          const std::vector<int>& electrons = {});

// Every atom's weight at each point of grid shell `shell` under the pro-atoms, as the
// partition takes it (negligible pro-atoms left out): weights[point * atoms + atom].
std::vector<double> mbis_point_weights(const Wavefunction& m, const std::vector<ProAtom>& pro_atoms,
                                       const GridShell& shell);

}  // namespace smear::cube
