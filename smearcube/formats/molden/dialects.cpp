#include "formats/molden/dialects.h"

#include "model/orthonormality.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

#include "model/basis.h"

namespace smear::cube {
namespace {

using Component = std::array<int, 3>;

constexpr double infinite = std::numeric_limits<double>::infinity();

double double_factorial(int n) {
  double r = 1.0;
  for (int k = n; k > 1; k -= 2) r *= k;
  return r;
}

// (2a-1)!! (2b-1)!! (2c-1)!!: how much the norm of x^a y^b z^c falls short of x^l's.
double moments(const Component& c) {
  return double_factorial(2 * c[0] - 1) * double_factorial(2 * c[1] - 1) * double_factorial(2 * c[2] - 1);
}

// The norm squared of a contraction as written, over normalised primitives (the same
// for every component of a shell and for its spherical functions).
double norm2_normalised(const Shell& s) {
  double sum = 0.0;
  for (std::size_t i = 0; i < s.exponents.size(); ++i)
    for (std::size_t j = 0; j < s.exponents.size(); ++j) {
      const double a = s.exponents[i], b = s.exponents[j];
      sum += s.coefficients[i] * s.coefficients[j] * std::pow(2.0 * std::sqrt(a * b) / (a + b), s.l + 1.5);
    }
  return sum;
}

// The norm squared of a contraction as written over bare primitives, for the
// component c of the shell.
double norm2_bare(const Shell& s, const Component& c) {
  double sum = 0.0;
  for (std::size_t i = 0; i < s.exponents.size(); ++i)
    for (std::size_t j = 0; j < s.exponents.size(); ++j) {
      const double p = s.exponents[i] + s.exponents[j];
      sum += s.coefficients[i] * s.coefficients[j] * std::pow(M_PI / p, 1.5) / std::pow(2.0 * p, s.l);
    }
  return sum * moments(c);
}

// m of the spherical function in row r of a shell: 0, +1, -1, +2, -2, ...
int spherical_m(std::size_t r) { return r == 0 ? 0 : (r % 2 == 1 ? static_cast<int>(r + 1) / 2 : -static_cast<int>(r / 2)); }

bool has_cartesian_high(const Wavefunction& m) {
  for (const Shell& s : m.shells)
    if (s.l >= 2 && !s.spherical) return true;
  return false;
}

// ORCA writes spherical functions only; a file without d or higher shells shows its
// dialect only by the title that orca_2mkl gives it.
bool may_be_orca(const Wavefunction& m) {
  bool spherical = false;
  for (const Shell& s : m.shells) {
    if (s.l >= 2 && !s.spherical) return false;
    spherical = spherical || s.l >= 2;
  }
  std::string title = m.title;
  for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return spherical || title.find("orca") != std::string::npos;
}

bool always(const Wavefunction&) { return true; }

Correction none(const Wavefunction&) { return {}; }

// Every function of a shell scaled by the norm of the contraction as written, over the
// bare primitive of one component: the programs that write bare primitives normalise
// their contractions so, each with its own choice of component.
Correction bare_normalised_by(const Wavefunction& m, Component (*reference)(int l), bool orca_signs) {
  Correction c;
  c.bare_primitives = true;
  c.factors.assign(m.basis_size, 1.0);
  for (const Shell& s : m.shells) {
    const double norm = std::sqrt(norm2_bare(s, reference(s.l)));
    for (std::size_t f = 0; f < s.size(); ++f) {
      double sign = 1.0;
      if (orca_signs && s.spherical) {
        const int am = std::abs(spherical_m(f));
        if (am == 3 || am == 4) sign = -1.0;
      }
      c.factors[s.first + f] = sign * norm;
    }
  }
  return c;
}

// ORCA normalises p on x, d on xy, f on xyz, g on xxyz and h on x^5.
Component orca_reference(int l) {
  switch (l) {
    case 0: return {0, 0, 0};
    case 1: return {1, 0, 0};
    case 2: return {1, 1, 0};
    case 3: return {1, 1, 1};
    case 4: return {2, 1, 1};
    default: return {l, 0, 0};
  }
}
Component x_power(int l) { return {l, 0, 0}; }

Correction orca(const Wavefunction& m) { return bare_normalised_by(m, orca_reference, true); }
Correction bare(const Wavefunction& m) { return bare_normalised_by(m, x_power, false); }

// The Cartesian components of every shell of l >= 2 scaled by `scale(l, component)`;
// with `as_written`, every function also by the norm of its contraction as written
// (the program does not renormalise it).
Correction cartesian_scaled(const Wavefunction& m, double (*scale)(int l, const Component& c), bool as_written) {
  Correction c;
  c.factors.assign(m.basis_size, 1.0);
  for (const Shell& s : m.shells) {
    const double norm = as_written ? std::sqrt(norm2_normalised(s)) : 1.0;
    const auto* comps = s.spherical ? nullptr : &cartesian_components(s.l);
    for (std::size_t f = 0; f < s.size(); ++f)
      c.factors[s.first + f] = norm * (comps && s.l >= 2 ? scale(s.l, (*comps)[f]) : 1.0);
  }
  return c;
}

double turbomole_scale(int l, const Component&) { return std::sqrt(double_factorial(2 * l - 1)); }
double cfour_scale(int, const Component& c) { return std::sqrt(moments(c)); }
double psi4_cartesian_scale(int l, const Component& c) { return std::sqrt(moments(c) / double_factorial(2 * l - 1)); }

Correction turbomole(const Wavefunction& m) { return cartesian_scaled(m, turbomole_scale, true); }
Correction cfour(const Wavefunction& m) { return cartesian_scaled(m, cfour_scale, true); }
Correction psi4_cartesian(const Wavefunction& m) { return cartesian_scaled(m, psi4_cartesian_scale, false); }

// The contraction coefficients of bare primitives as those of normalised ones (those
// of x^l; the basis renormalises each function).
std::vector<Shell> normalised_shells(const std::vector<Shell>& shells) {
  std::vector<Shell> out = shells;
  for (Shell& s : out) {
    for (std::size_t k = 0; k < s.exponents.size(); ++k) {
      const double a = s.exponents[k];
      const double norm = std::pow(2.0 * a / M_PI, 0.75) * std::pow(4.0 * a, 0.5 * s.l) /
                          std::sqrt(double_factorial(2 * s.l - 1));
      s.coefficients[k] /= norm;
    }
  }
  return out;
}

// The overlap of the file's basis, read with normalised or with bare primitives.
class Overlaps {
 public:
  Overlaps(const Wavefunction& m, int threads) : m_(m), threads_(threads) {}
  const Matrix& get(bool bare) {
    std::optional<Matrix>& s = bare ? bare_ : normalised_;
    if (!s) {
      Wavefunction shape;
      shape.source = m_.source;  // a shell that cannot be built is named in the file
      shape.atoms = m_.atoms;
      shape.shells = bare ? normalised_shells(m_.shells) : m_.shells;
      shape.basis_size = m_.basis_size;
      s = Basis(shape).overlap(threads_);
    }
    return *s;
  }
  // One already worked out, handed over (none when it was not).
  std::optional<Matrix> take(bool bare) { return std::move(bare ? bare_ : normalised_); }

 private:
  const Wavefunction& m_;
  int threads_;
  std::optional<Matrix> normalised_, bare_;
};

}  // namespace

const std::vector<Dialect>& dialects() {
  static const std::vector<Dialect> table = {
      {"textbook", "the molden conventions", always, none},
      {"orca",
       "coefficients are for unnormalised primitives and the functions of m = +-3 and +-4 have the opposite sign "
       "(as ORCA writes them)",
       may_be_orca, orca},
      {"bare-primitives",
       "coefficients are for unnormalised primitives (as NWChem's default, xtb and Psi4 before 1.0 write them)",
       always, bare},
      {"turbomole",
       "Cartesian d, f and g functions are sqrt(3), sqrt(15) and sqrt(105) times too large (as TURBOMOLE's tm2molden "
       "writes them)",
       has_cartesian_high, turbomole},
      {"cfour", "all Cartesian components of a shell share one norm (as CFOUR writes them)", has_cartesian_high, cfour},
      {"psi4-1.3", "Cartesian components are normalised like x^l (as Psi4 up to 1.3.2 writes them)",
       has_cartesian_high, psi4_cartesian},
  };
  return table;
}

const Dialect* find_dialect(const std::string& name) {
  for (const Dialect& d : dialects())
    if (name == d.name) return &d;
  return nullptr;
}

bool DialectRepair::corrected() const { return dialect && dialect != &dialects().front(); }

void apply_correction(Wavefunction& m, const Correction& c) {
  if (c.bare_primitives) m.shells = normalised_shells(m.shells);
  if (c.factors.empty()) return;
  for (Orbital& o : m.orbitals)
    for (std::size_t f = 0; f < o.coefficients.size() && f < c.factors.size(); ++f) o.coefficients[f] *= c.factors[f];
}

DialectRepair repair_dialect(Wavefunction& m, const std::string& forced, int threads) {
  DialectRepair r;
  Overlaps overlaps(m, threads);
  const Dialect& textbook = dialects().front();
  r.residual_as_written = max_orthonormality_error(m, overlaps.get(false), {}, threads);
  const auto attempt = [&](const Dialect& d, Correction& c) {
    double res = infinite;
    try {
      c = d.correction(m);
      res = &d == &textbook ? r.residual_as_written : max_orthonormality_error(m, overlaps.get(c.bare_primitives), c.factors, threads);
    } catch (const Error&) {
      // A basis that cannot be built this way (its primitives cancel out) is no reading.
    }
    r.tried.push_back({d.name, res});
    return res;
  };
  const auto keep = [&](const Dialect& d, const Correction& c, double res) {
    r.dialect = &d;
    r.residual = res;
    apply_correction(m, c);
    // The basis after the correction is the one this overlap was worked out for.
    r.overlap = overlaps.take(c.bare_primitives);
    r.coefficients_changed = !c.factors.empty();
  };

  if (!forced.empty()) {
    const Dialect* d = find_dialect(forced);
    if (!d) fail("", 0, "unknown convention \"" + forced + "\"");
    Correction c;
    const double res = attempt(*d, c);
    r.forced = true;
    keep(*d, c, res);
    return r;
  }

  Correction c;
  attempt(textbook, c);
  if (r.residual_as_written <= orthonormality_limit) {
    keep(textbook, c, r.residual_as_written);
    return r;
  }
  const Dialect* best = nullptr;
  double best_residual = infinite;
  for (const Dialect& d : dialects()) {
    if (&d == &textbook || !d.applies(m)) continue;
    const double res = attempt(d, c);
    if (res <= orthonormality_limit) {
      keep(d, c, res);
      return r;
    }
    if (res < best_residual) {
      best = &d;
      best_residual = res;
    }
  }
  if (r.residual_as_written > printed_digits_limit && best && best_residual <= printed_digits_limit) {
    Correction again = best->correction(m);
    keep(*best, again, best_residual);
    return r;
  }
  keep(textbook, Correction{}, r.residual_as_written);
  return r;
}

}  // namespace smear::cube
