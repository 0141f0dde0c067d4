#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/wavefunction.h"

namespace smear::cube {

using Matrix = Eigen::MatrixXd;

// The basis functions of a wavefunction, normalised as the model takes them (the molden
// conventions; readers of other formats turn theirs into these, model/conventions.h):
// every Cartesian component and every real spherical function has unit norm, built
// from normalised primitives with the contraction renormalised. Cartesian components
// come in molden order (d: xx yy zz xy xz yz, ...; h, which the format leaves out, in
// the order Psi4 and CFOUR write), spherical ones as m = 0, +1, -1, +2, -2, ...
class Basis {
 public:
  // Fails (Error at the shell's line) on a shell that cannot be normalised, its
  // primitives cancelling out, or whose angular momentum is beyond what is computed.
  explicit Basis(const Wavefunction& molden);

  std::size_t size() const { return size_; }
  std::size_t shell_count() const { return shells_.size(); }
  int shell_l(std::size_t s) const { return shells_[s].l; }
  std::size_t shell_atom(std::size_t s) const { return shells_[s].atom; }
  std::size_t shell_first(std::size_t s) const { return shells_[s].first; }
  std::size_t shell_size(std::size_t s) const { return static_cast<std::size_t>(shells_[s].transform.rows()); }
  const Vec3& shell_center(std::size_t s) const { return shells_[s].center; }
  // The shell's primitives (exponents, and contraction coefficients times the primitives'
  // norms) and its functions as combinations of the Cartesian components (functions x
  // components, norms included), for evaluators of their own.
  const std::vector<double>& shell_exponents(std::size_t s) const { return shells_[s].exponents; }
  const std::vector<double>& shell_weights(std::size_t s) const { return shells_[s].weights; }
  const Matrix& shell_transform(std::size_t s) const { return shells_[s].transform; }

  // The analytic overlap matrix, on up to `threads` threads of the budget (0: all of it).
  Matrix overlap(int threads = 0) const;

  // Values of the functions of shell s at the points (x, y, z) of `points` (3 x n,
  // bohr): rows [row, row + size) of `out` (functions x points).
  void evaluate_shell(std::size_t s, const double* points, std::size_t n, Matrix& out, std::size_t row) const;

 private:
  struct ShellData {
    int l = 0;
    std::size_t atom = 0;
    std::size_t first = 0;
    Vec3 center{};
    std::vector<double> exponents;
    std::vector<double> weights;  // contraction coefficient times the primitive's norm
    Matrix transform;             // functions x Cartesian components, norms included
  };
  Matrix cartesian_overlap(const ShellData& a, const ShellData& b) const;

  std::vector<ShellData> shells_;
  std::size_t size_ = 0;
};

// Distance beyond which a primitive of weight c (times the largest entry of its shell's
// transform) and angular momentum l stays below `negligible`.
double primitive_reach(double c, double exponent, int l, double negligible);

// The Cartesian exponents (a, b, c) of the components of angular momentum l, in molden order.
const std::vector<std::array<int, 3>>& cartesian_components(int l);

}  // namespace smear::cube
