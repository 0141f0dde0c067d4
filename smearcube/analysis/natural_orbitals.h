#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "model/basis.h"
#include "model/wavefunction.h"

namespace smear::cube {

// The occupations a file gives, kept before the weights stage puts FOD weights in their
// place. That stage keeps the file's orbitals first, in their order and with their
// coefficients (a set it splits into spins gets its beta copies after them), so the
// first occupation.size() orbitals of the wavefunction stay those the occupations belong to.
struct FileOccupations {
  std::vector<double> occupation;
  std::vector<Spin> spin;
};
FileOccupations file_occupations(const Wavefunction& m);

// Whether the occupations are FOD weights: in each spin that carries any, the orbital of
// lowest energy carries next to none, where a file of occupations has it full. (Per
// spin: an empty spin's orbitals may lie below the other's, as the hydrogen atom's beta
// 1s does in unrestricted DFT.)
bool fod_weights(const Wavefunction& m, const FileOccupations& file);

// Whether every orbital's energy is its occupation: a natural-orbital file that puts the
// occupations in the energy slot (Psi4's writer does) and has no orbital energies.
bool energies_are_occupations(const Wavefunction& m);

// The natural orbitals of the file's density, occupations from 0 to 2 in descending order.
struct NaturalOrbitals {
  // "file": one set of orbitals with fractional occupations, in which the density is
  // diagonal; "unrestricted density": eigenvectors of S^1/2 (Pa + Pb) S^1/2; "closed
  // shell": one set with occupations 0 and 2 only.
  std::string source;
  std::vector<double> occupations;  // all of them (as many as basis functions, or as the file's orbitals)
  // The natural orbitals of positive occupation (basis functions x orbitals): those of the
  // first coefficients.cols() occupations.
  Matrix coefficients;
  int electrons = 0;  // the occupations' sum, rounded
  // When the natural orbitals are the file's own: each occupation's orbital in the file
  // (from 1, in file order); empty when they were found by diagonalising.
  std::vector<std::size_t> file_orbital;
  // The natural spin orbitals, occupations 0 ... 1. Of one set of orbitals each holds n/2
  // of either spin (spin_multiplicity 2: each stands for two spin orbitals, those of the
  // coefficients above); of an unrestricted density, the eigenvectors of S^1/2 Pa S^1/2
  // then those of S^1/2 Pb S^1/2, each of positive occupation (spin_coefficients: theirs,
  // when the orbitals were asked for).
  std::vector<double> spin_occupations;
  double spin_multiplicity = 1.0;
  Matrix spin_coefficients;
  // How far from 0 and 1 a spin orbital's occupation may be from the orbitals' departure
  // from orthonormality alone (0: the occupations are the file's).
  double spin_noise = 0.0;
  std::vector<std::string> notes;
};

// The density's largest departure from diagonal in a set of orbitals (|C^T S P S C - n|)
// that counts them as its natural orbitals.
inline constexpr double natural_limit = 1e-6;

// The natural orbitals of the file's occupations, or none when those are FOD weights (a
// file written by smearix). `orthonormality` (max |C^T S C - 1|) bounds how far from
// diagonal the density is in one set of orbitals; beyond natural_limit the density is
// diagonalised, with a note. Products on up to `threads` threads.
// Without `with_orbitals` the occupations alone (coefficients empty), sparing the copy.
std::optional<NaturalOrbitals> natural_orbitals(const Wavefunction& m, const FileOccupations& file,
                                                const Matrix& overlap, double orthonormality, int threads = 0,
                                                bool with_orbitals = true);

// Static correlation from natural occupations (0 ... 2, descending):
//   N_D      = sum n (2 - n)            Takatsuka, Fueno, Yamaguchi, Theor. Chim. Acta 48 (1978) 175
//   n_U      = sum min(n, 2 - n)        Head-Gordon, Chem. Phys. Lett. 372 (2003) 508
//   n_U,nl   = sum n^2 (2 - n)^2        the same paper
//   y_i      = 1 - 2 T_i / (1 + T_i^2), T_i = (n_HONO-i - n_LUNO+i) / 2   (Yamaguchi)
// HONO is the floor(N/2)-th orbital for N electrons, LUNO the next; y_i is absent where
// either orbital does not exist.
struct CorrelationIndices {
  double n_d = 0.0, n_u = 0.0, n_u_nl = 0.0;
  std::optional<double> y0, y1;
};
CorrelationIndices correlation_indices(const std::vector<double>& occupations, int electrons);

// Matito's correlation indices from the occupations n (0 ... 1) of natural spin orbitals
// (Ramos-Cordoba, Salvador, Matito, Phys. Chem. Chem. Phys. 18 (2016) 24015):
//   I_ND = 1/2 sum n (1 - n)                           nondynamic
//   I_D  = 1/4 sum [sqrt(n (1 - n)) - 2 n (1 - n)]     dynamic
//   I_T  = I_ND + I_D = 1/4 sum sqrt(n (1 - n))
// each occupation counted `multiplicity` times; those within `noise` (at least 1e-10,
// rounding) of 0 or 1 count as 0 or 1.
struct MatitoIndices {
  double i_t = 0.0, i_d = 0.0, i_nd = 0.0;
};
MatitoIndices matito_indices(const std::vector<double>& spin_occupations, double multiplicity, double noise = 0.0);

// Whether a density is made of natural orbitals: the odd-electron densities and those of
// the local correlation indices.
bool odd_density(DensityKind kind);
// The weight of a natural orbital of occupation n (0 ... 2) in an odd-electron density,
// or of a natural spin orbital of occupation n (0 ... 1) in a correlation index's.
// (The latter's occupations within `noise` of 0 or 1 weigh nothing, as in matito_indices.)
double odd_weight(DensityKind kind, double n, double noise = 0.0);
// The natural orbitals and their weights in one of those densities.
DensityOrbitals odd_density_orbitals(const NaturalOrbitals& natural, DensityKind kind);

}  // namespace smear::cube
