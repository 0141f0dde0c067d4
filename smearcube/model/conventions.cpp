/*
 * Turns coefficients and density matrices from a file's function order, signs and norms into the
 * model's. One pass over the shells builds a target index and a factor for each function; a second
 * applies them to each orbital and to both indices of each density.
 */
#include "model/conventions.h"

#include <cmath>

#include "model/basis.h"

namespace smear::cube {
namespace {

// Gives 1 for n below 2, so an exponent of 0, which asks for (-1)!!, adds no factor.
double double_factorial(int n) {
  double r = 1.0;
  for (int k = n; k > 1; k -= 2) r *= k;
  return r;
}

}  // namespace

ShellConvention cartesian_order(int l, const std::vector<std::array<int, 3>>& file_components) {
  const auto& model = cartesian_components(l);
  ShellConvention c;
  for (const auto& f : file_components)
    for (std::size_t k = 0; k < model.size(); ++k)
      if (model[k] == f) c.order.push_back(static_cast<int>(k));
  return c;
}

// The double factorials make the norm depend on the component: xx has 3!! = 3 where xy has 1, so
// its norm is sqrt(3) times larger.
double bare_primitive_norm(double alpha, int a, int b, int c) {
  const int l = a + b + c;
  const double n2 = std::pow(M_PI / (2.0 * alpha), 1.5) * double_factorial(2 * a - 1) * double_factorial(2 * b - 1) *
                    double_factorial(2 * c - 1) / std::pow(4.0 * alpha, l);
  return std::sqrt(n2);
}

void to_model_conventions(Wavefunction& m, const Conventions& c) {
  const std::size_t n = m.basis_size;
  std::vector<std::size_t> target(n);
  std::vector<double> factor(n, 1.0);
  bool identity = true;
  for (const Shell& s : m.shells) {
    const ShellConvention& sc = (s.spherical ? c.spherical : c.cartesian)[static_cast<std::size_t>(s.l)];
    const auto& comps = cartesian_components(s.l);
    for (std::size_t k = 0; k < s.size(); ++k) {
      const std::size_t to = k < sc.order.size() ? static_cast<std::size_t>(sc.order[k]) : k;
      target[s.first + k] = s.first + to;
      double f = k < sc.signs.size() ? sc.signs[k] : 1.0;
      if (c.bare_primitives && !s.spherical && s.exponents.size() == 1) {
        // Looked up by the model's index, since order has already said which component the file's
        // k-th function is.
        const auto& abc = comps[to];
        f *= s.coefficients[0] * bare_primitive_norm(s.exponents[0], abc[0], abc[1], abc[2]);
      }
      factor[s.first + k] = f;
      identity = identity && to == k && f == 1.0;
    }
  }
  if (identity) return;
  // After each swap this holds the previous orbital's values; a target that is a permutation
  // overwrites them all.
  std::vector<double> turned(n);
  for (Orbital& o : m.orbitals) {
    for (std::size_t i = 0; i < n; ++i) turned[target[i]] = factor[i] * o.coefficients[i];
    o.coefficients.swap(turned);
  }
  for (StoredDensity& d : m.densities) {
    std::vector<double> p(n * n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) p[target[i] * n + target[j]] = factor[i] * factor[j] * d.matrix[i * n + j];
    d.matrix.swap(p);
  }
}

}  // namespace smear::cube
