/*
 * Translates the flat primitive list of AIM files into the model's shells and finds where beta
 * orbitals start when a file does not mark spins. Each primitive's type code becomes three powers,
 * which select its shell and its component there. The orbital coefficients then follow their
 * primitives to the new function positions. The overlap search builds a basis from the model, so
 * shells and coefficients must be in place before it runs.
 */
#include "formats/aim/primitives.h"

#include <cmath>
#include <map>
#include <tuple>

#include "model/basis.h"

namespace smear::cube {

bool primitive_powers(int type, std::array<int, 3>& powers) {
  // The AIMPAC codes: s; p; d; f, g and h in an order of their own (f is not the
  // order of fchk files).
  static const char* const codes[56] = {
      "",      "x",     "y",     "z",     "xx",    "yy",    "zz",    "xy",    "xz",    "yz",    "xxx",   "yyy",
      "zzz",   "xxy",   "xxz",   "yyz",   "xyy",   "xzz",   "yzz",   "xyz",   "xxxx",  "yyyy",  "zzzz",  "xxxy",
      "xxxz",  "xyyy",  "yyyz",  "xzzz",  "yzzz",  "xxyy",  "xxzz",  "yyzz",  "xxyz",  "xyyz",  "xyzz",  "zzzzz",
      "yzzzz", "yyzzz", "yyyzz", "yyyyz", "yyyyy", "xzzzz", "xyzzz", "xyyzz", "xyyyz", "xyyyy", "xxzzz", "xxyzz",
      "xxyyz", "xxyyy", "xxxzz", "xxxyz", "xxxyy", "xxxxz", "xxxxy", "xxxxx",
  };
  if (type < 1 || type > 56) return false;
  powers = {0, 0, 0};
  // Counts letters: type 14 is codes[13], \"xxy\", which gives powers (2, 1, 0).
  for (const char* c = codes[type - 1]; *c; ++c) ++powers[static_cast<std::size_t>(*c - 'x')];
  return true;
}

const Conventions& aim_conventions() {
  static const Conventions c = [] {
    Conventions c;
    c.bare_primitives = true;
    return c;
  }();
  return c;
}

void set_primitive_basis(Wavefunction& m, const Primitives& p, const std::vector<std::vector<double>>& coefficients,
                         LineNo line) {
  // (centre, l, exponent) -> the shells opened for it, and per shell the components it has.
  std::map<std::tuple<std::size_t, int, double>, std::vector<std::size_t>> open;
  // Indexed like m.shells, so the model must come in without shells.
  std::vector<std::vector<bool>> filled;
  std::vector<std::pair<std::size_t, std::size_t>> where(p.types.size());  // shell, component
  for (std::size_t i = 0; i < p.types.size(); ++i) {
    std::array<int, 3> abc{};
    // The result is not looked at: callers must have checked that each type lies in 1..56.
    primitive_powers(p.types[i], abc);
    const int l = abc[0] + abc[1] + abc[2];
    const auto& comps = cartesian_components(l);
    std::size_t component = 0;
    while (comps[component] != abc) ++component;
    // Exponents are compared exactly, so values that differ in the last digit open separate
    // shells.
    std::vector<std::size_t>& shells = open[{p.centres[i], l, p.exponents[i]}];
    std::size_t chosen = m.shells.size();
    // Types 2, 3, 4, 2 on one centre and exponent fill x, y and z of a first shell; the second x
    // finds its place taken and opens another.
    for (std::size_t s : shells)
      if (!filled[s][component]) {
        chosen = s;
        break;
      }
    if (chosen == m.shells.size()) {
      Shell s;
      s.l = l;
      s.atom = p.centres[i];
      s.exponents = {p.exponents[i]};
      s.coefficients = {1.0};
      s.line = s.atom_line = line;
      m.shells.push_back(s);
      filled.emplace_back(comps.size(), false);
      shells.push_back(chosen);
    }
    filled[chosen][component] = true;
    where[i] = {chosen, component};
  }
  // Offsets can be set only once all shells exist: a p shell followed by an s shell start at 0 and
  // 3, with basis_size 4.
  std::size_t next = 0;
  for (Shell& s : m.shells) {
    s.first = next;
    next += s.size();
  }
  m.basis_size = next;
  m.primitive_only = true;
  for (std::size_t k = 0; k < m.orbitals.size(); ++k) {
    Orbital& o = m.orbitals[k];
    o.coefficients.assign(next, 0.0);
    for (std::size_t i = 0; i < where.size(); ++i)
      o.coefficients[m.shells[where[i].first].first + where[i].second] = coefficients[k][i];
  }
  to_model_conventions(m, aim_conventions());
}

std::size_t first_overlapping_orbital(const Wavefunction& m) {
  const Basis basis(m);
  const Matrix s = basis.overlap();
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix c(n, static_cast<Eigen::Index>(m.orbitals.size()));
  for (std::size_t k = 0; k < m.orbitals.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(m.orbitals[k].coefficients.data(), n);
  const Matrix overlaps = c.transpose() * s * c;
  // Rows are scanned in rising order, so the first hit is the lowest such orbital. Orbital 0 has
  // no earlier one, so a result is at least 1.
  for (Eigen::Index k = 1; k < overlaps.rows(); ++k)
    for (Eigen::Index j = 0; j < k; ++j)
      if (std::abs(overlaps(k, j)) > 0.1) return static_cast<std::size_t>(k);
  return m.orbitals.size();
}

}  // namespace smear::cube
