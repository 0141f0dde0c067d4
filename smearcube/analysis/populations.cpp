/*
 * Turns a wavefunction's orbitals into a density matrix, or into Mulliken and Loewdin populations
 * per basis function. One route builds the density first and hands it to populations; the other
 * gathers the occupied orbitals as matrix columns and lets weighted_populations add them up one by
 * one. Both choose orbitals by spin with the same tests, and nothing is kept between calls.
 */
#include "analysis/populations.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace smear::cube {
namespace {

// The coefficients of a channel's orbitals (columns), and their occupations.
Matrix channel_orbitals(const Wavefunction& m, Channel channel, bool occupied_only, std::vector<double>* occupations) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    // Only an exact zero is dropped; a tiny or negative occupation still counts.
    if (occupied_only && o.occupation == 0.0) continue;
    chosen.push_back(&o);
  }
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    // The map reads n coefficients in place, so each orbital must hold at least basis_size of
    // them.
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
    if (occupations) occupations->push_back(chosen[k]->occupation);
  }
  return c;
}

}  // namespace

Matrix density_matrix(const Wavefunction& m, Channel channel) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix p = Matrix::Zero(n, n);
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    if (o.occupation == 0.0) continue;
    const Eigen::Map<const Eigen::VectorXd> c(o.coefficients.data(), n);
    // Only the lower triangle is written here; the return mirrors it into a full symmetric matrix.
    p.selfadjointView<Eigen::Lower>().rankUpdate(c, o.occupation);
  }
  return p.selfadjointView<Eigen::Lower>();
}

FunctionPopulations populations(const Matrix& density, const Matrix& overlap, const Matrix& overlap_root) {
  FunctionPopulations f;
  // Element i sums P_ij S_ij over j, so what two functions share is split evenly between them.
  const Eigen::VectorXd mulliken = (density * overlap).diagonal();
  const Eigen::VectorXd loewdin = (overlap_root * density * overlap_root).diagonal();
  f.mulliken.assign(mulliken.data(), mulliken.data() + mulliken.size());
  f.loewdin.assign(loewdin.data(), loewdin.data() + loewdin.size());
  return f;
}

FunctionPopulations orbital_populations(const Wavefunction& m, Channel channel, const Matrix& overlap,
                                        const Matrix& overlap_root, int threads) {
  std::vector<double> occupation;
  // Columns and occupations are filled in one pass, so column j belongs to occupation[j].
  const Matrix c = channel_orbitals(m, channel, true, &occupation);
  return weighted_populations(c, occupation, overlap, overlap_root, threads);
}

FunctionPopulations weighted_populations(const Matrix& c, const std::vector<double>& occupation, const Matrix& overlap,
                                         const Matrix& overlap_root, int threads) {
  const Eigen::Index n = c.rows();
  Matrix sc, rc;
  // Without a root (a basis of primitives) the Loewdin populations stay 0.
  const bool loewdin = overlap_root.size() > 0;
  product(overlap, false, c, sc, n, threads);
  if (loewdin) product(overlap_root, false, c, rc, n, threads);
  FunctionPopulations f;
  f.mulliken.assign(static_cast<std::size_t>(n), 0.0);
  f.loewdin.assign(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index j = 0; j < c.cols(); ++j) {
    const double w = occupation[static_cast<std::size_t>(j)];
    for (Eigen::Index i = 0; i < n; ++i) {
      // Two functions with overlap 0.5 and equal coefficients have c^2 = 1/3 and S c = 1.5 c; with
      // w = 2 each gets 2 * 1.5 / 3 = 1 electron.
      f.mulliken[static_cast<std::size_t>(i)] += w * c(i, j) * sc(i, j);
      if (loewdin) f.loewdin[static_cast<std::size_t>(i)] += w * rc(i, j) * rc(i, j);
    }
  }
  return f;
}

}  // namespace smear::cube
