#include "model/spherical_shells.h"

#include <cstdio>
#include <set>

#include "model/basis.h"

namespace smear::cube {
namespace {

// The contaminant part an orbital may hold and still count as spherical: far below the
// digits a file prints, far above rounding.
constexpr double contaminant_limit = 1e-8;

// Projection of a Cartesian shell's coefficients onto its spherical functions: the
// overlaps of one shell with its own spherical copy, from a basis of the two alone.
struct Projection {
  Matrix cartesian;  // Cartesian x Cartesian overlap
  Matrix spherical;  // spherical x spherical overlap
  Matrix onto;       // spherical x Cartesian: spherical coefficients of a Cartesian combination
};

Projection projection(const Wavefunction& m, const Shell& shell) {
  Wavefunction pair;
  pair.source = m.source;
  pair.atoms = {m.atoms[shell.atom]};
  Shell cartesian = shell, spherical = shell;
  cartesian.atom = spherical.atom = 0;
  cartesian.spherical = false;
  cartesian.first = 0;
  spherical.spherical = true;
  spherical.first = cartesian.size();
  pair.shells = {cartesian, spherical};
  pair.basis_size = cartesian.size() + spherical.size();
  const Matrix s = Basis(pair).overlap();
  const auto nc = static_cast<Eigen::Index>(cartesian.size()), ns = static_cast<Eigen::Index>(spherical.size());
  Projection p;
  p.cartesian = s.block(0, 0, nc, nc);
  p.spherical = s.block(nc, nc, ns, ns);
  p.onto = p.spherical.llt().solve(s.block(nc, 0, ns, nc));
  return p;
}

}  // namespace

std::string read_spherical_shells(Wavefunction& m) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < m.shells.size(); ++i)
    if (!m.shells[i].spherical && m.shells[i].l >= 2) candidates.push_back(i);
  if (candidates.empty() || m.orbitals.empty()) return {};

  // Spherical coefficients of every orbital in every candidate shell, or nothing when one
  // orbital has a contaminant part: then the calculation itself was Cartesian.
  std::vector<std::vector<Eigen::VectorXd>> projected(candidates.size());
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const Shell& shell = m.shells[candidates[k]];
    const Projection p = projection(m, shell);
    for (const Orbital& o : m.orbitals) {
      const Eigen::Map<const Eigen::VectorXd> c(o.coefficients.data() + shell.first,
                                                static_cast<Eigen::Index>(shell.cartesian_size()));
      const Eigen::VectorXd a = p.onto * c;
      const double whole = c.dot(p.cartesian * c), kept = a.dot(p.spherical * a);
      if (whole - kept > contaminant_limit) return {};
      projected[k].push_back(a);
    }
  }

  // The new layout: the candidate shells spherical, every shell's functions renumbered.
  std::vector<Shell> shells = m.shells;
  std::vector<int> candidate_of(shells.size(), -1);
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    candidate_of[candidates[k]] = static_cast<int>(k);
    shells[candidates[k]].spherical = true;
  }
  std::size_t next = 0;
  for (Shell& s : shells) {
    s.first = next;
    next += s.size();
  }
  for (std::size_t o = 0; o < m.orbitals.size(); ++o) {
    std::vector<double> c(next, 0.0);
    for (std::size_t i = 0; i < shells.size(); ++i) {
      const Shell& old = m.shells[i];
      if (candidate_of[i] < 0) {
        std::copy_n(m.orbitals[o].coefficients.begin() + static_cast<std::ptrdiff_t>(old.first), old.size(),
                    c.begin() + static_cast<std::ptrdiff_t>(shells[i].first));
      } else {
        const Eigen::VectorXd& a = projected[static_cast<std::size_t>(candidate_of[i])][o];
        for (Eigen::Index f = 0; f < a.size(); ++f) c[shells[i].first + static_cast<std::size_t>(f)] = a[f];
      }
    }
    m.orbitals[o].coefficients = std::move(c);
  }
  std::set<int> ls;
  for (std::size_t i : candidates) ls.insert(m.shells[i].l);
  m.shells = std::move(shells);
  m.basis_size = next;
  std::string letters;
  for (int l : ls) {
    if (l == 2) m.spherical_d = true;
    if (l == 3) m.spherical_f = true;
    if (l == 4) m.spherical_g = true;
    if (l == 5) m.spherical_h = true;
    letters += std::string(letters.empty() ? "" : ", ") + shell_letters[l];
  }
  return "the Cartesian " + letters +
         " shells hold spherical functions only (a spherical calculation written over Cartesian functions, as "
         "TURBOMOLE, Molpro and xtb write them): read as spherical";
}

}  // namespace smear::cube
