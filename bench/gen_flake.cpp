// gen_flake: writes the molden file of a graphene flake (a planar polycyclic aromatic
// hydrocarbon CxHy, C-C 1.42 A, C-H 1.09 A) in the def2-SVP basis with spherical d
// functions (14 functions per carbon, 5 per hydrogen), for timing smearcube on molecules
// of the size users bring.
//
//   gen_flake [--rings-x N] [--rings-y M] [--fod KELVIN] [--seed S] [--basis svp|minimal] [--out FILE]
//
// --basis minimal: a valence basis as xtb's (carbon 2s 2p, hydrogen 1s; STO-3G), 4
// functions per carbon and 1 per hydrogen, for molecules of a thousand atoms and more
// (--rings-x 21 --rings-y 21: about 1000 atoms, 3900 functions); then the electrons are
// the valence ones and there are no core levels.
//
// The flake is N x M hexagons of a zigzag-edged lattice, every carbon that has two carbon
// neighbours capped with a hydrogen. The orbitals are random but orthonormal under the
// basis (C = S^-1/2 Q, Q the eigenvectors of a random symmetric matrix), so that their values
// at a point mix every function as canonical orbitals do. Energies ascend: carbon 1s
// levels near -10 hartree, a valence band from -1.05 hartree up to the highest occupied
// level at -0.18, a gap of 0.06 hartree and a virtual band rising to about 4 hartree;
// both bands are sparse near the gap and denser away from it (levels about 0.03 hartree
// apart at the gap), so that some 100 orbitals carry FOD weight at 5000 K, an N_FOD of
// about 0.6 as for a closed-shell nanographene. Occupations are Aufbau, 2 up
// to the highest occupied level, with a few fractional ones around the gap (1.9, 1.5,
// 0.5, 0.1). With --fod the occupations are the fractional-occupation weights at that
// temperature instead: 2(1 - f) below the gap and 2f above it, f the Fermi function
// with its level in the middle of the gap; weights under 1e-12 are written as 0.
#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/basis.h"
#include "numeric/blas.h"
#include "model/wavefunction.h"
#include "splitmix.h"

using namespace smear::cube;

namespace {

constexpr double angstrom = 1.0 / 0.52917721092;  // bohr

[[noreturn]] void usage() {
  std::fputs("usage: gen_flake [--rings-x N] [--rings-y M] [--fod KELVIN] [--seed S] [--basis svp|minimal] [--out FILE]\n", stderr);
  std::exit(2);
}

// Carbons of the hexagons (i, j), 0 <= i < nx, 0 <= j < ny, of a honeycomb with
// zigzag edges along x; then hydrogens on the carbons with two carbon neighbours.
std::vector<Atom> flake(int nx, int ny) {
  const double a = 1.42 * angstrom, ch = 1.09 * angstrom;
  const double w = std::sqrt(3.0) * a;  // hexagon width along x
  std::vector<Vec3> c;
  auto add = [&](double x, double y) {
    for (const Vec3& p : c)
      if (std::abs(p[0] - x) < 1e-6 && std::abs(p[1] - y) < 1e-6) return;
    c.push_back(Vec3{x, y, 0.0});
  };
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // Rows of hexagons shift by half a width, giving a parallelogram-free rectangle.
      const double cx = w * (i + 0.5 * (j % 2)), cy = 1.5 * a * j;
      for (int k = 0; k < 6; ++k) {
        const double t = M_PI / 6.0 + k * M_PI / 3.0;
        add(cx + a * std::cos(t), cy + a * std::sin(t));
      }
    }
  }
  std::vector<Atom> atoms;
  for (const Vec3& p : c) atoms.push_back(Atom{"C", 6, p});
  for (const Vec3& p : c) {
    std::vector<Vec3> near;
    for (const Vec3& q : c) {
      const double d = std::hypot(p[0] - q[0], p[1] - q[1]);
      if (d > 1e-6 && d < 1.1 * a) near.push_back(q);
    }
    if (near.size() != 2) continue;
    // Along the outer bisector of the two bonds.
    double dx = 2 * p[0] - near[0][0] - near[1][0], dy = 2 * p[1] - near[0][1] - near[1][1];
    const double n = std::hypot(dx, dy);
    dx /= n, dy /= n;
    atoms.push_back(Atom{"H", 1, Vec3{p[0] + ch * dx, p[1] + ch * dy, 0.0}});
  }
  // Centred on the origin.
  Vec3 mid{0, 0, 0};
  for (const Atom& at : atoms)
    for (int d = 0; d < 3; ++d) mid[d] += at.position[d] / static_cast<double>(atoms.size());
  for (Atom& at : atoms)
    for (int d = 0; d < 3; ++d) at.position[d] -= mid[d];
  return atoms;
}

struct Prim {
  double exponent, coefficient;
};
struct ShellDef {
  int l;
  std::vector<Prim> prims;
};

// def2-SVP, contraction coefficients of normalised primitives.
const std::vector<ShellDef> carbon_svp = {
    {0, {{1238.4016938, 0.0055173650}, {186.29004992, 0.0410888286}, {42.251176346, 0.1822538213},
         {11.676557932, 0.4682845944}, {3.5930506482, 0.4457581734}}},
    {0, {{0.4024514736, 1.0}}},
    {0, {{0.1309018267, 1.0}}},
    {1, {{9.4680970621, 0.0568883320}, {2.0103545142, 0.3129405934}, {0.5477100471, 0.7606501651}}},
    {1, {{0.1526861380, 1.0}}},
    {2, {{0.8, 1.0}}},
};
const std::vector<ShellDef> hydrogen_svp = {
    {0, {{13.010701, 0.0334854848}, {1.9622572, 0.2347218709}, {0.44453796, 0.8137702853}}},
    {0, {{0.12194962, 1.0}}},
    {1, {{0.8, 1.0}}},
};
// A minimal valence basis as xtb's (carbon 2s and 2p, hydrogen 1s; STO-3G contractions,
// no core functions): 4 functions per carbon, 1 per hydrogen.
const std::vector<ShellDef> carbon_minimal = {
    {0, {{2.9412494, -0.09996723}, {0.6834831, 0.39951283}, {0.2222899, 0.70011547}}},
    {1, {{2.9412494, 0.15591627}, {0.6834831, 0.60768372}, {0.2222899, 0.39195739}}},
};
const std::vector<ShellDef> hydrogen_minimal = {
    {0, {{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}}},
};

}  // namespace

int main(int argc, char** argv) {
  int nx = 8, ny = 6;
  double fod_kelvin = 0.0;
  uint64_t seed = 1;
  std::string out = "flake.molden";
  bool minimal = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--rings-x") nx = std::atoi(v);
    else if (a == "--rings-y") ny = std::atoi(v);
    else if (a == "--fod") fod_kelvin = std::atof(v);
    else if (a == "--seed") seed = std::strtoull(v, nullptr, 10);
    else if (a == "--out") out = v;
    else if (a == "--basis" && (std::strcmp(v, "svp") == 0 || std::strcmp(v, "minimal") == 0)) minimal = v[0] == 'm';
    else usage();
  }
  if (nx < 1 || ny < 1 || nx * ny > 2000) usage();

  Wavefunction m;
  m.atoms = flake(nx, ny);
  m.spherical_d = true;
  for (std::size_t at = 0; at < m.atoms.size(); ++at) {
    const bool carbon = m.atoms[at].Z == 6;
    for (const ShellDef& d : minimal ? (carbon ? carbon_minimal : hydrogen_minimal) : (carbon ? carbon_svp : hydrogen_svp)) {
      Shell s;
      s.l = d.l;
      s.atom = at;
      s.spherical = d.l >= 2;
      for (const Prim& p : d.prims) {
        s.exponents.push_back(p.exponent);
        s.coefficients.push_back(p.coefficient);
      }
      s.first = m.basis_size;
      m.basis_size += s.size();
      m.shells.push_back(s);
    }
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  long carbons = 0, hydrogens = 0;
  for (const Atom& at : m.atoms) (at.Z == 6 ? carbons : hydrogens) += 1;
  // The minimal basis holds the valence electrons only, as xtb's.
  const long electrons = (minimal ? 4 : 6) * carbons + hydrogens;
  const long occupied = electrons / 2;
  const long core = minimal ? 0 : carbons;  // carbon 1s levels

  // Orthonormal orbitals: C = S^-1/2 Q.
  const Basis basis(m);
  // S^-1/2 and a random orthogonal Q, the eigenvectors of a random symmetric matrix (of
  // the Gaussian orthogonal ensemble: Q is uniformly distributed), both from OpenBLAS's
  // eigensolver on every core: a flake of a thousand atoms is made in seconds.
  Matrix v, vt;
  Eigen::VectorXd w;
  if (!symmetric_eigen(basis.overlap(), v, w)) {
    std::fprintf(stderr, "gen_flake: the overlap matrix could not be diagonalised\n");
    return 1;
  }
  for (Eigen::Index k = 0; k < n; ++k) v.col(k) /= std::sqrt(std::sqrt(w[k]));
  vt = v.transpose();
  Matrix inv_root;
  product(vt, true, vt, inv_root, n);
  Rng rng{seed};
  Matrix r(n, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = 0; i <= j; ++i) r(i, j) = r(j, i) = rng.normal();
  Matrix q;
  if (!symmetric_eigen(r, q, w)) {
    std::fprintf(stderr, "gen_flake: the random matrix could not be diagonalised\n");
    return 1;
  }
  r.resize(0, 0);
  Matrix c;
  product(inv_root, false, q, c, n);

  // Energies and occupations.
  std::vector<double> energy(static_cast<std::size_t>(n)), occupation(static_cast<std::size_t>(n), 0.0);
  const double homo = -0.18, lumo = -0.12;
  for (long i = 0; i < n; ++i) {
    double e;
    if (i < core) e = -10.25 + 0.1 * static_cast<double>(i) / static_cast<double>(carbons);
    else if (i < occupied) e = homo - (homo + 1.05) * std::pow(static_cast<double>(occupied - 1 - i) / static_cast<double>(occupied - core), 0.6);
    else e = lumo + 4.0 * std::pow(static_cast<double>(i - occupied) / static_cast<double>(n - occupied), 0.6);
    energy[static_cast<std::size_t>(i)] = e;
    occupation[static_cast<std::size_t>(i)] = i < occupied ? 2.0 : 0.0;
  }
  if (fod_kelvin > 0.0) {
    const double kt = fod_kelvin * 3.166811563e-6, level = 0.5 * (homo + lumo);
    for (long i = 0; i < n; ++i) {
      const double f = 1.0 / (1.0 + std::exp((energy[static_cast<std::size_t>(i)] - level) / kt));
      const double w = i < occupied ? 2.0 * (1.0 - f) : 2.0 * f;
      occupation[static_cast<std::size_t>(i)] = w < 1e-12 ? 0.0 : w;
    }
  } else {
    const double frac[4] = {1.9, 1.5, 0.5, 0.1};
    for (int k = 0; k < 4; ++k) occupation[static_cast<std::size_t>(occupied - 2 + k)] = frac[k];
  }

  std::FILE* f = std::fopen(out.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "gen_flake: cannot write %s\n", out.c_str());
    return 1;
  }
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  std::fprintf(f, "[Molden Format]\n[Title]\n graphene flake C%ldH%ld, %s, random orthonormal orbitals, seed %llu\n",
               carbons, hydrogens, minimal ? "minimal valence basis" : "def2-SVP", static_cast<unsigned long long>(seed));
  std::fprintf(f, "[Atoms] AU\n");
  for (std::size_t at = 0; at < m.atoms.size(); ++at) {
    const Atom& a = m.atoms[at];
    std::fprintf(f, "%4s%6zu%4d%18.10f%18.10f%18.10f\n", a.symbol.c_str(), at + 1, a.Z, a.position[0], a.position[1],
                 a.position[2]);
  }
  std::fprintf(f, "[GTO]\n");
  const char letters[] = "spdfg";
  std::size_t shell = 0;
  for (std::size_t at = 0; at < m.atoms.size(); ++at) {
    std::fprintf(f, "%5zu  0\n", at + 1);
    for (; shell < m.shells.size() && m.shells[shell].atom == at; ++shell) {
      const Shell& s = m.shells[shell];
      std::fprintf(f, "  %c%7zu  0\n", letters[s.l], s.exponents.size());
      for (std::size_t k = 0; k < s.exponents.size(); ++k)
        std::fprintf(f, "%21.10f%21.10f\n", s.exponents[k], s.coefficients[k]);
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "[5D]\n[MO]\n");
  for (Eigen::Index j = 0; j < n; ++j) {
    std::fprintf(f, "Sym= a\nEne= %.10f\nSpin= Alpha\nOccup= %.12f\n", energy[static_cast<std::size_t>(j)],
                 occupation[static_cast<std::size_t>(j)]);
    for (Eigen::Index i = 0; i < n; ++i) std::fprintf(f, "%6ld %17.12f\n", static_cast<long>(i + 1), c(i, j));
  }
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "gen_flake: cannot write %s\n", out.c_str());
    return 1;
  }
  double sum = 0.0;
  long weighted = 0;
  for (double o : occupation) {
    sum += o;
    weighted += o > 0.0;
  }
  std::printf("%s: C%ldH%ld, %zu atoms, %ld basis functions, %ld electrons, %ld orbitals with an occupation, sum %.6f\n",
              out.c_str(), carbons, hydrogens, m.atoms.size(), static_cast<long>(n), electrons, weighted, sum);
  return 0;
}
